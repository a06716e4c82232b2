// SPDX-License-Identifier: MIT
#include "tree/report.h"

#include "platform/posix_io.h"
#include "tree/escape.h"
#include "tree/options.h"
#include "tree/tally.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cp949::tree {

namespace {

// Creates the file `path` beside NEW, never through a link: a regular file
// of that name (left by a run that was killed) is replaced, anything else
// refused.
int create_beside(const std::string& path)
{
    for (bool again = true;; again = false) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0)
            return fd;
        struct stat st;
        if (errno == EEXIST && again && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            unlink(path.c_str()) == 0)
            continue;
        const int error = errno;
        std::string why = "'";
        why += shown(path);
        if (error == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            refuse(why + "' is a symbolic link: nothing was written");
        refuse(why + "' cannot be written" + because(error));
    }
}

}  // namespace

void keep_finished_report_lines(const std::string& report, int new_root_fd, tally& results)
{
    FILE* in = std::fopen(report.c_str(), "re");
    if (in == nullptr)
        return;
    const std::string temp = report + ".resumed";
    platform::fd_owner out(create_beside(temp));
    char* line = nullptr;
    std::size_t room = 0;
    std::string last, rel;
    bool keep = false;
    for (ssize_t n; (n = getline(&line, &room, in)) > 0;) {
        const std::string_view l(line, static_cast<std::size_t>(n));
        const std::size_t tab = l.find('\t');
        if (tab == std::string_view::npos || !read_field(l.substr(0, tab), rel))
            continue;
        if (rel != last) {
            struct stat st;
            keep = fstatat(new_root_fd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
            last = rel;
        }
        if (keep) {
            platform::write_all(out.fd, l.data(), l.size());
            ++results.earlier_lines[rel];
        }
    }
    std::free(line);
    std::fclose(in);
    if (rename(temp.c_str(), report.c_str()) != 0)
        refuse("'" + shown(report) + "' cannot be written" + because(errno));
}

void open_report(const std::string& report, tally& results)
{
    results.report_fd = open(report.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (results.report_fd < 0 && errno == ELOOP)
        refuse("'" + shown(report) + "' is a symbolic link: nothing was written");
    if (results.report_fd < 0)
        refuse("'" + shown(report) + "' cannot be written" + because(errno));
    results.report_shown = shown(report);
}

void close_report(const std::string& report, tally& results)
{
    struct stat report_st;
    if (fstat(results.report_fd, &report_st) == 0 && report_st.st_size == 0)
        unlink(report.c_str());
    close(results.report_fd);
}

}  // namespace cp949::tree
