// Dialogs drawn headless: the image of a dialog follows its controls' state and equals the stored
// one. ORVIX_UPDATE_GOLDEN=1 writes the stored images anew.
#include "platform/clock/Clock.h"
#include "platform/gui/DialogRenderer.h"
#include "platform/win32/ScriptedDialogService.h"
#include "platform/win32/tests/Win32TestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>

namespace {

using namespace VSTGUI;

// Two items carry the id -1, the label and the bitmap; the label is listed first, and it is the
// one the tests change through this id.
constexpr int kLabel = -1, kBar = 1000;

// TearDown's press on Cancel ends the dialog here; without that DialogBoxParamA would not return
// and the join would wait for ever.
INT_PTR quietProc(HWND hwnd, UINT message, WPARAM w, LPARAM) {
    if (message == WM_COMMAND && LOWORD(w) == IDCANCEL) EndDialog(hwnd, IDCANCEL);
    return FALSE;
}

CBitmap* readPNG(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto* b = new CBitmap(0, 0);
    if (!b->loadPNG(bytes.data(), bytes.size())) {
        b->forget();
        return nullptr;
    }
    return b;
}

// Gives 0 for equal images, the number of unequal pixels, or -1 when the sizes differ, so a caller
// testing for non-zero catches both cases.
long differing(const CBitmap& a, const CBitmap& b) {
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight()) return -1;
    long n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixel(x, y) != b.getPixel(x, y)) ++n;
    return n;
}

class DialogImages : public testing::Test {
protected:
    void SetUp() override {
        win32::DialogTemplate t;
        t.caption = "Images";
        t.cx = 160;
        t.cy = 70;
        t.items = {
            {kLabel, "static", "Status: copying", 10, 20, 120, 8, SS_LEFT},
            {IDCANCEL, "button", "Cancel", 100, 50, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
            {kBar, "msctls_progress32", "", 10, 34, 140, 7, PBS_SMOOTH},
            {-1, "static", "#5", 0, 0, 160, 10, SS_BITMAP | SS_REALSIZEIMAGE},
        };
        win32::registerDialogTemplate("IMAGES", t);
        // DialogBoxParamA returns when the dialog has ended, so it needs a thread of its own while
        // the test works on the open dialog. The template is registered as IMAGES and asked for as
        // images: case does not matter.
        thread_ = win32test::startThread([this]() -> DWORD {
            result_ = DialogBoxParamA(nullptr, "images", nullptr, quietProc, 0);
            return 0;
        });
        // The dialog comes up on the other thread; a search by title before things have settled
        // could find nothing.
        clock_.clock().settle();
        dialog_ = script_.find("Images");
    }
    void TearDown() override {
        script_.press(dialog_, IDCANCEL);
        // The thread writes result_ in this object, so it has to be finished before the members
        // are destroyed.
        win32test::join(thread_);
    }

    // The dialog's image now against the stored one of that name.
    void expectImage(const std::string& name) {
        CBitmap* image = DialogRenderer::render(dialog_);
        ASSERT_NE(image, nullptr);
        const std::string golden = std::string(ORVIX_SOURCE_DIR) + "/platform/gui/tests/golden/" + name + ".png";
        // The new image is written before the stored one is read, so an updating run compares the
        // image with itself.
        if (const char* update = std::getenv("ORVIX_UPDATE_GOLDEN"); update && *update == '1')
            image->writePNG(golden);
        CBitmap* expected = readPNG(golden);
        ASSERT_NE(expected, nullptr) << golden;
        const long diff = differing(*image, *expected);
        EXPECT_EQ(diff, 0) << name;
        if (diff) image->writePNG(testsupport::root() + "/" + name + ".png");
        image->forget();
        expected->forget();
    }

    platform::Clock::VirtualScope clock_;
    win32::ScriptedDialogService script_;
    HANDLE thread_ = nullptr;
    std::atomic<INT_PTR> result_{0};
    HWND dialog_ = nullptr;
};

TEST_F(DialogImages, TheImageFollowsTextsBarEnablingAndFocus) {
    ASSERT_NE(dialog_, nullptr);
    CBitmap* image = DialogRenderer::render(dialog_);
    ASSERT_NE(image, nullptr);
    // The size fits 160 x 70 dialog units with a base unit of 6 x 13 pixels: 160 x 6 / 4 = 240,
    // and 70 x 13 / 8 = 113.75, rounded to 114.
    EXPECT_EQ(image->getWidth(), 240);
    EXPECT_EQ(image->getHeight(), 114);
    EXPECT_EQ(image->getPixel(0, 0), (CColor{0, 0, 200, 255})) << "the bitmap at its corner";
    EXPECT_EQ(image->getPixel(39, 9).blue, 200);
    EXPECT_EQ(image->getPixel(40, 0), DialogRenderer::kFace) << "the bitmap at its real size";
    image->forget();
    expectImage("dialog-start");

    HWND bar = GetDlgItem(dialog_, kBar), cancel = GetDlgItem(dialog_, IDCANCEL);
    SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 4));
    SendMessageA(bar, PBM_SETPOS, 1, 0);
    SetDlgItemTextA(dialog_, kLabel, "Status: 1 of 4");
    EnableWindow(cancel, FALSE);
    expectImage("dialog-working");

    // Enabled again first, since a disabled window does not take the focus.
    EnableWindow(cancel, TRUE);
    SendMessageA(bar, PBM_SETPOS, 4, 0);
    SetWindowTextA(cancel, "Finish");
    SetFocus(cancel);
    expectImage("dialog-finished");
}

TEST(DialogImagesGone, AClosedDialogHasNoImage) {
    EXPECT_EQ(DialogRenderer::render(reinterpret_cast<HWND>(0x1234)), nullptr);
}

} // namespace
