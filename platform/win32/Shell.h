// ShellExecuteA through one shell service. The default one opens documents and web pages with
// xdg-open when a display is there; headless it prints the request on standard error and answers
// that no application is associated. Tests install ScriptedShell to answer and record requests.
#pragma once

#include "platform/win32/Handles.h"
#include "platform/win32/ShowCommands.h"
#include "platform/win32/Types.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

// ShellExecuteA's results up to 32 are errors.
inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_PNF = 3;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_OOM = 8;
inline constexpr int SE_ERR_ASSOCINCOMPLETE = 27;
inline constexpr int SE_ERR_NOASSOC = 31;

namespace win32 {

struct ShellRequest {
    std::string verb; // "open" when none was given
    std::string file;
    std::string parameters;
    std::string directory;
    INT show = SW_SHOWNORMAL;
};

class ShellService {
public:
    virtual ~ShellService() = default;
    // Above 32 on success, else an SE_ERR_* code.
    virtual int execute(const ShellRequest& request) = 0;
};

// The service in force; null restores the default one.
void setShellService(ShellService* service);

class DesktopShell : public ShellService {
public:
    int execute(const ShellRequest& request) override;
};

// Installs itself for its lifetime; requests take the queued answers in order, then 42 (success).
class ScriptedShell : public ShellService {
public:
    ScriptedShell();
    ~ScriptedShell() override;
    ScriptedShell(const ScriptedShell&) = delete;
    ScriptedShell& operator=(const ScriptedShell&) = delete;

    void answer(int result);
    std::vector<ShellRequest> requests() const;
    int execute(const ShellRequest& request) override;

private:
    mutable std::mutex m_;
    std::deque<int> answers_;
    std::vector<ShellRequest> requests_;
    ShellService* previous_;
};

} // namespace win32

HINSTANCE ShellExecuteA(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                        INT show);
