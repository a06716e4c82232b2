// SPDX-License-Identifier: MIT
// The built programs on Windows, started with CreateProcess in a temporary
// folder: a fixture that runs one with chosen arguments and standard
// handles, and gives back its exit status, standard output and error; files
// written and read by their wide names.
#pragma once

#include "hex.h"
#include "windows_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Result {
    DWORD status;
    std::string out, err;  // standard output and error
};

class WindowsCli : public ::testing::Test {
protected:
    std::wstring work, converter;

    void SetUp() override
    {
        wchar_t temp[MAX_PATH], self[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        work = std::wstring(temp) + L"cp949-cli-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64());
        ASSERT_NE(CreateDirectoryW(work.c_str(), nullptr), 0);
        // The converter stands in the folder above the tests'.
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring dir(self);
        dir.resize(dir.find_last_of(L"\\/"));
        dir.resize(dir.find_last_of(L"\\/") + 1);
        converter = dir + wide(CONVERTER_NAME);
    }

    void TearDown() override { remove_tree(L"\\\\?\\" + work); }

    // Removes the folder `dir` and all in it, read-only files too (a long
    // path given with the \\?\ prefix).
    static void remove_tree(const std::wstring& dir)
    {
        WIN32_FIND_DATAW found;
        const HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                const std::wstring path = dir + L"\\" + name;
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                    (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                    remove_tree(path);
                } else {
                    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                    if (DeleteFileW(path.c_str()) == 0)
                        RemoveDirectoryW(path.c_str());  // a junction
                }
            } while (FindNextFileW(h, &found) != 0);
            FindClose(h);
        }
        RemoveDirectoryW(dir.c_str());
    }

    std::wstring at(const std::string& name) { return work + L"\\" + wide(name); }

    // Runs the converter in the work folder with `args` (UTF-8), standard
    // input from `in` (empty if none), standard output and error into files;
    // `no_stderr` starts it without a standard error, and `stderr_to` with
    // one appending to that file of the work folder.
    Result run(const std::vector<std::string>& args, const std::string& in = "", bool no_stderr = false,
               const std::string& stderr_to = "")
    {
        std::wstring command = L"\"" + converter + L"\"";
        for (const std::string& a : args)
            command += L" \"" + wide(a) + L"\"";
        write_file(at("stdin.bin"), in);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const HANDLE std_in =
            CreateFileW(at("stdin.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
        const HANDLE std_out =
            CreateFileW(at("stdout.bin").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        const HANDLE std_err = stderr_to.empty()
            ? CreateFileW(at("stderr.bin").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr)
            : CreateFileW(at(stderr_to).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = std_in;
        si.hStdOutput = std_out;
        si.hStdError = no_stderr ? nullptr : std_err;
        PROCESS_INFORMATION pi{};
        Result r{9999, "", ""};
        if (CreateProcessW(converter.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, work.c_str(), &si,
                           &pi) != 0) {
            WaitForSingleObject(pi.hProcess, 60000);
            GetExitCodeProcess(pi.hProcess, &r.status);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        } else {
            ADD_FAILURE() << "CreateProcess failed: " << GetLastError();
        }
        CloseHandle(std_in);
        CloseHandle(std_out);
        CloseHandle(std_err);
        r.out = read_file(at("stdout.bin"));
        r.err = read_file(at("stderr.bin"));
        return r;
    }
};

}  // namespace
