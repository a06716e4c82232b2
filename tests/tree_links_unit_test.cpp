// SPDX-License-Identifier: MIT
// The room of hard links: the first name of a file met is copied, a name
// met while it is written is held until it is whole, one met after is
// linked at once, and each is copied on its own where the first failed;
// the links made in a folder of NEW are one file (the same inode), a name
// already taken is replaced only when resumed.
#include "tree/folder.h"
#include "tree/hard_links.h"
#include "tree/tally.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace cp949::tree;

namespace {

struct scratch {
    std::string path;
    scratch()
    {
        char name[] = "/tmp/tree_links_unit.XXXXXX";
        path = mkdtemp(name);
    }
    ~scratch() { std::system(("rm -rf -- '" + path + "'").c_str()); }
};

// A folder of NEW, open, as the walk hands it to a job.
std::shared_ptr<folder> folder_at(const std::string& root, const std::string& rel)
{
    auto f = std::make_shared<folder>();
    f->new_rel = rel;
    f->fds = std::make_shared<folder_fds>();
    f->fds->new_fd = open((root + "/" + rel).c_str(), O_RDONLY | O_DIRECTORY);
    return f;
}

file_job job_in(const std::shared_ptr<folder>& dir, const std::string& name)
{
    return file_job{dir, dir->fds, name, name};
}

// The status the walk finds of a regular file with `n` names.
cp949::platform::fs::entry_status links_of(dev_t dev, ino_t ino, nlink_t n)
{
    cp949::platform::fs::entry_status st;
    st.kind = cp949::platform::fs::entry_kind::file;
    st.id = {dev, ino};
    st.links = n;
    st.size = 10;
    return st;
}

ino_t inode(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(LinkGroups, RolesInTheOrderNamesAreMet)
{
    scratch s;
    tally results;
    const int root = open(s.path.c_str(), O_RDONLY | O_DIRECTORY);
    link_groups groups(root, results, false);
    auto dir = folder_at(s.path, "");
    std::string to;

    // Three names of one file: the first copied, the second held while it
    // is written, the third linked at once after it is whole.
    file_job a = job_in(dir, "a"), b = job_in(dir, "b"), c = job_in(dir, "c");
    EXPECT_EQ(groups.meet(links_of(1, 10, 3), a, to), link_groups::role::first);
    EXPECT_TRUE(a.first_of_links);
    EXPECT_EQ(groups.meet(links_of(1, 10, 3), b, to), link_groups::role::held);
    const auto held = groups.first_done(a, true, to);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].job.new_name, "b");
    EXPECT_EQ(to, "a");
    EXPECT_EQ(groups.open_groups(), 1u);
    to.clear();
    EXPECT_EQ(groups.meet(links_of(1, 10, 3), c, to), link_groups::role::link);
    EXPECT_EQ(to, "a");
    EXPECT_EQ(groups.open_groups(), 0u);  // every name met: forgotten

    // Another device, same inode: another file.
    file_job d = job_in(dir, "d"), e = job_in(dir, "e"), f = job_in(dir, "f");
    EXPECT_EQ(groups.meet(links_of(2, 10, 3), d, to), link_groups::role::first);
    EXPECT_EQ(groups.meet(links_of(2, 10, 3), e, to), link_groups::role::held);
    // The first failed: the held name and the later one are copied alone.
    EXPECT_EQ(groups.first_done(d, false, to).size(), 1u);
    EXPECT_EQ(groups.meet(links_of(2, 10, 3), f, to), link_groups::role::alone);
    EXPECT_FALSE(f.first_of_links);
    EXPECT_EQ(groups.open_groups(), 0u);

    // A name whose other links are outside OLD: its group stays open (its
    // other names never come), the run goes on.
    file_job g = job_in(dir, "g");
    EXPECT_EQ(groups.meet(links_of(1, 11, 2), g, to), link_groups::role::first);
    EXPECT_TRUE(groups.first_done(g, true, to).empty());
    EXPECT_EQ(groups.open_groups(), 1u);
    close(root);
}

TEST(LinkGroups, LinksAcrossFolders)
{
    scratch s;
    ASSERT_EQ(mkdir((s.path + "/x").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((s.path + "/y").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((s.path + "/y/z").c_str(), 0700), 0);
    std::ofstream(s.path + "/x/first") << "whole";
    std::ofstream(s.path + "/y/z/taken") << "other";
    const int root = open(s.path.c_str(), O_RDONLY | O_DIRECTORY);
    auto y = folder_at(s.path, "y"), z = folder_at(s.path, "y/z");

    struct {
        bool resume;
        std::shared_ptr<folder> dir;
        const char* name;
        bool linked;
    } cases[] = {
        {false, y, "second", true},  // a new name
        {false, z, "taken", false},  // taken, a fresh run: never replaced
        {true, z, "taken", true},    // taken, resumed: replaced
        {true, y, "second", true},   // already the link: stays
    };
    for (const auto& c : cases) {
        tally results;
        link_groups groups(root, results, c.resume);
        EXPECT_EQ(groups.link(job_in(c.dir, c.name), "x/first", 5), c.linked) << c.name;
        const std::string path = s.path + "/" + c.dir->new_rel + "/" + c.name;
        EXPECT_EQ(inode(path) == inode(s.path + "/x/first"), c.linked) << c.name;
        EXPECT_EQ(results.hard_links, c.linked ? 1u : 0u) << c.name;
        EXPECT_EQ(results.failed.size(), c.linked ? 0u : 1u) << c.name;
        if (!c.linked) {
            EXPECT_NE(
                results.failed[0].find("y/z/taken: not made a hard link to x/first, copied on its own (File exists)"),
                std::string::npos)
                << results.failed[0];
        }
    }
    struct stat st;
    ASSERT_EQ(stat((s.path + "/x/first").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 3u);

    // A link in NEW's path to the first is never followed.
    tally results;
    link_groups groups(root, results, false);
    ASSERT_EQ(symlink("x", (s.path + "/w").c_str()), 0);
    EXPECT_FALSE(groups.link(job_in(y, "third"), "w/first", 5));
    EXPECT_NE(access((s.path + "/y/third").c_str(), F_OK), 0);
    close(root);
}

}  // namespace
