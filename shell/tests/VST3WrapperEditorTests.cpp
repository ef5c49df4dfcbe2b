/*
 * Drives the editor view as a host would: create it from a wrapper, give it a frame, attach it to
 * a parent window, send input, remove it. The fixture's recording plug-in and editor write their
 * calls to a shared log, and takeLog returns and empties it, so each check sees just the calls
 * since the previous one. The frame has to be set before attaching, because that is when the view
 * asks for its size. The last test covers views and wrappers that end in either order.
 */
#include "shell/VST3WrapperEditor.h"
#include "shell/tests/WrapperFixture.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Passed on as a window handle only; no window is created for it here.
void* const kParent = reinterpret_cast<void*>(0x2a00001);

// The caller owns the reference createView returns. The result is null for a name other than
// "editor".
IPtr<IPlugView> viewOf(VST3Wrapper& w, const char* name = "editor") {
    return IPtr<IPlugView>::adopt(w.createView(name));
}

// Valid only while the plug-in's editor is a RecordingEditor, as the static_cast checks nothing.
RecordingEditor* editorOf(RecordingPlugIn* p) {
    return static_cast<RecordingEditor*>(p->getEditor());
}

} // namespace

TEST_F(WrapperTest, OnlyTheEditorViewIsMadeAndItTakesWindowsAndX11Parents) {
    auto w = wrapper();
    // The name is compared exactly: another case, a null pointer and a longer name are all
    // refused.
    EXPECT_EQ(viewOf(*w.get(), "Editor").get(), nullptr);
    EXPECT_EQ(viewOf(*w.get(), nullptr).get(), nullptr);
    EXPECT_EQ(viewOf(*w.get(), "editorx").get(), nullptr);
    auto view = viewOf(*w.get());
    ASSERT_NE(view.get(), nullptr);
    ViewRect size{1, 1, 1, 1};
    EXPECT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 0);
    EXPECT_EQ(size.getHeight(), 0);

    for (const char* type : {"HWND", "X11EmbedWindowID"})
        EXPECT_EQ(view->isPlatformTypeSupported(type), kResultOk) << type;
    for (const char* type : {"NSView", "HIView", "hwnd", ""})
        EXPECT_EQ(view->isPlatformTypeSupported(type), kNotImplemented) << type;
    EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kNotImplemented);
    takeLog();
    // An unsupported type is turned down before the editor is touched, hence the empty log.
    EXPECT_EQ(view->attached(kParent, "NSView"), kResultFalse);
    EXPECT_TRUE(takeLog().empty());
    EXPECT_EQ(view->onFocus(true), kResultFalse);
    EXPECT_EQ(view->canResize(), kResultFalse);
    EXPECT_EQ(view->checkSizeConstraint(&size), kResultFalse);
}

TEST_F(WrapperTest, AttachingOpensTheEditorInTheParentAndAsksForItsSize) {
    auto w = wrapper();
    auto view = viewOf(*w.get());
    auto frame = IPtr<fakehost::PlugFrame>::adopt(new fakehost::PlugFrame);
    view->setFrame(frame.get());
    takeLog();
    ASSERT_EQ(view->attached(kParent, "X11EmbedWindowID"), kResultOk);
    EXPECT_EQ(takeLog(), (Log{"editor open"}));
    EXPECT_TRUE(editorOf(plugIn)->isOpen());
    ASSERT_EQ(frame->requests.size(), 1u);
    EXPECT_EQ(frame->requests[0].getWidth(), 907);
    EXPECT_EQ(frame->requests[0].getHeight(), 513);
    // Once attached, the view reports the size it asked the frame for, placed at the origin, so
    // right and bottom equal width and height.
    ViewRect size{};
    view->getSize(&size);
    EXPECT_EQ(size.left, 0);
    EXPECT_EQ(size.top, 0);
    EXPECT_EQ(size.right, 907);
    EXPECT_EQ(size.bottom, 513);

    // Twice without a removal: closed once, opened twice. Removal closes once.
    ASSERT_EQ(view->attached(kParent, "HWND"), kResultOk);
    EXPECT_EQ(takeLog(), (Log{"editor close", "editor open"}));
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(takeLog(), (Log{"editor close"}));
    // A second removal still succeeds but finds no open editor, so nothing is closed twice.
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_TRUE(takeLog().empty());
}

TEST_F(WrapperTest, AnEditorWithoutRectangleGets600By600AndNoEditorLeavesTheWindowEmpty) {
    // Settings apply to the plug-in made by the next wrapper() call, so they are changed before
    // it.
    settings.makeEditor = [](RecordingPlugIn* p) -> AEffEditor* {
        return new RecordingEditor(p, &log, ERect{}, false);
    };
    auto w = wrapper();
    auto view = viewOf(*w.get());
    auto frame = IPtr<fakehost::PlugFrame>::adopt(new fakehost::PlugFrame);
    view->setFrame(frame.get());
    view->attached(kParent, "HWND");
    ASSERT_EQ(frame->requests.size(), 1u);
    EXPECT_EQ(frame->requests[0].getWidth(), 600);
    EXPECT_EQ(frame->requests[0].getHeight(), 600);
    view->removed();

    settings.makeEditor = nullptr;
    auto plain = wrapper();
    auto emptyView = viewOf(*plain.get());
    auto emptyFrame = IPtr<fakehost::PlugFrame>::adopt(new fakehost::PlugFrame);
    emptyView->setFrame(emptyFrame.get());
    // Attaching succeeds even without an editor; the host just gets no size request.
    EXPECT_EQ(emptyView->attached(kParent, "HWND"), kResultOk);
    EXPECT_TRUE(emptyFrame->requests.empty());
    EXPECT_EQ(emptyView->onWheel(1.0f), kResultFalse);
}

TEST_F(WrapperTest, KeysWheelAndKnobModeReachTheOpenEditor) {
    auto w = wrapper();
    auto view = viewOf(*w.get());
    EXPECT_EQ(view->onKeyDown(u'a', 0, 0), kResultFalse) << "no editor open yet";
    view->attached(kParent, "HWND");
    RecordingEditor* editor = editorOf(plugIn);
    takeLog();
    // The character arrives whole, while key code and modifiers keep their low byte: 0x112 becomes
    // 0x12 and 0x105 becomes 0x05.
    EXPECT_EQ(view->onKeyDown(u'\u00e9', 0x112, 0x105), kResultOk);
    EXPECT_EQ(editor->lastKey.character, 0xe9);
    EXPECT_EQ(editor->lastKey.virt, 0x12);
    EXPECT_EQ(editor->lastKey.modifier, 0x05);
    EXPECT_EQ(view->onKeyUp(u'\uffff', 3, 2), kResultOk);
    EXPECT_EQ(editor->lastKey.character, 0xffff) << "the key as an unsigned 16-bit value";
    EXPECT_EQ(view->onWheel(-2.0f), kResultOk);
    // The editor still receives the input, as the log below shows, but declines it, and the view
    // passes that answer on so the host can use the key itself.
    editor->usesInput = false;
    EXPECT_EQ(view->onKeyDown(u'a', 0, 0), kResultFalse);
    EXPECT_EQ(view->onWheel(1.0f), kResultFalse);
    // setKnobMode is not part of IPlugView, so the concrete class is needed.
    EXPECT_EQ(static_cast<VST3WrapperEditor*>(view.get())->setKnobMode(kLinearMode), kResultOk);
    EXPECT_EQ(takeLog(), (Log{"editor keyDown", "editor keyUp", "editor wheel -2", "editor keyDown",
                              "editor wheel 1", "editor knobMode 2"}));
    view->removed();
}

TEST_F(WrapperTest, AViewOutlivingItsWrapperClosesItsEditorFirstAndThenDoesNothing) {
    auto w = wrapper();
    auto view = viewOf(*w.get());
    view->attached(kParent, "HWND");
    takeLog();
    EXPECT_EQ(w->terminate(), kResultOk);
    // The order matters: the editor belongs to the plug-in and has to be closed before the plug-in
    // is closed and destroyed.
    EXPECT_EQ(takeLog(), (Log{"editor close", "close", "destroy"}));

    // The view is kept alive by its own reference but has no plug-in left. Attaching still answers
    // kResultOk, yet the log stays empty, both after terminate and after the wrapper is released.
    EXPECT_EQ(view->attached(kParent, "HWND"), kResultOk);
    EXPECT_EQ(view->onKeyDown(u'a', 0, 0), kResultFalse);
    EXPECT_EQ(view->removed(), kResultOk);
    w.reset();
    EXPECT_EQ(view->attached(kParent, "HWND"), kResultOk);
    EXPECT_TRUE(takeLog().empty());

    // A view released while attached closes its editor, and the wrapper forgets it.
    auto second = wrapper();
    {
        auto attachedView = viewOf(*second.get());
        attachedView->attached(kParent, "HWND");
        // Drops the "editor open" entry, so what follows the block comes from the view's release
        // alone.
        takeLog();
    }
    EXPECT_EQ(takeLog(), (Log{"editor close"}));
    second->terminate();
    // No second "editor close": had the wrapper kept its pointer to the released view, terminate
    // would have used a dead object.
    EXPECT_EQ(takeLog(), (Log{"close", "destroy"}));
}
