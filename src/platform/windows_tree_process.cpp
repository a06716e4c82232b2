// SPDX-License-Identifier: MIT
// The tree migrator's process on Windows: its rights and limits, and Ctrl-C,
// Ctrl-Break and the console's close, which stop a run as SIGINT and SIGTERM
// do elsewhere.
#include "platform/tree_platform.h"

#include <windows.h>

#include <mutex>

namespace cp949::platform::fs {

bool as_superuser()
{
    return false;  // owners are never set on Windows
}

void ignore_broken_pipe()
{
    // No signal ends a writer to a closed pipe: its write fails (ERROR_NO_DATA).
}

void raise_open_file_limit()
{
    // The handles a process may open have no limit of their own to raise.
}

bool names_are_unicode()
{
    return true;
}

namespace {

// The function the console's events go to; Windows calls the handler on a
// thread of its own.
std::mutex handler_mutex;
std::function<void(int)>* on_event = nullptr;

BOOL WINAPI console_event(DWORD event)
{
    std::lock_guard lock(handler_mutex);
    if (on_event == nullptr)
        return FALSE;
    (*on_event)(event == CTRL_C_EVENT ? interrupt_signal : terminate_signal);
    return TRUE;  // the run stops in order, leaving every file old or new
}

}  // namespace

struct stop_signals::state {
    std::function<void(int)> on_signal;
    bool ended = false;
};

stop_signals::stop_signals(std::function<void(int signal)> on_signal) : s_(new state{std::move(on_signal), false})
{
    std::lock_guard lock(handler_mutex);
    on_event = &s_->on_signal;
    SetConsoleCtrlHandler(console_event, TRUE);
}

stop_signals::~stop_signals()
{
    end();
    delete s_;
}

void stop_signals::end()
{
    if (s_->ended)
        return;
    s_->ended = true;
    SetConsoleCtrlHandler(console_event, FALSE);
    std::lock_guard lock(handler_mutex);
    on_event = nullptr;
}

void create_marker(const std::string& path)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, w.data(), n);
    const HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
}

void end_process(std::intptr_t pid)
{
    if (const HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)); p != nullptr) {
        TerminateProcess(p, 128 + terminate_signal);
        CloseHandle(p);
    }
}

}  // namespace cp949::platform::fs
