// SPDX-License-Identifier: MIT
// The JSON form of the tree migrator's report: a line of the run's form
// (FIELD<tab>{...}) written as the object with "file" first (against lines
// written out by hand), read back to the paths it may name and the run's
// form again, and lines that are none turned away.
#include "tree/report.h"

#include "driver/names.h"
#include "tree/escape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace cp949::tree;

namespace {

std::string run_line(const std::string& path, const std::string& object)
{
    std::string l;
    append_field(l, path);
    return l + "\t" + object + "\n";
}

TEST(JsonReport, WrittenAsTheConverterWritesNames)
{
    const std::string object = "{\"offset\":4,\"bytes\":\"b0ff\",\"kind\":\"pair\"}";
    const std::string tail = ",\"offset\":4,\"bytes\":\"b0ff\",\"kind\":\"pair\"}\n";
    struct json_case {
        std::string path, file;
    };
    const std::vector<json_case> cases = {
        {"a/b.txt", "\"a/b.txt\""},
        {"\xea\xb0\x80/\xed\x95\x9c.txt", "\"\xea\xb0\x80/\xed\x95\x9c.txt\""},  // UTF-8 stands
        {"\xb0\xa1.txt", "\"\\\\xb0\\\\xa1.txt\""},                              // CP949 bytes kept
        {"q\"b\\s", "\"q\\\"b\\\\s\""},
        {"t\tn\nr\r", "\"t\\tn\\nr\\r\""},
        {"c\x01"
         "d\x7f"
         "e\x1b",
         "\"c\\u0001d\\u007fe\\u001b\""},
        {"cut\xea\xb0", "\"cut\\\\xea\\\\xb0\""},  // a character cut short
    };
    for (const json_case& c : cases)
        EXPECT_EQ(json_report_line(run_line(c.path, object)), "{\"file\":" + c.file + tail) << c.file;
    // Lines that are not of the run's JSON form are left as they are.
    EXPECT_EQ(json_report_line("no tab\n"), "");
    EXPECT_EQ(json_report_line("a\terror: character b0 ff at ...\n"), "");
    EXPECT_EQ(json_report_line("bad\\q\t{\"offset\":1}\n"), "");
}

TEST(JsonReport, LongPathsWhole)
{
    // A path longer than a name the converter shows: no byte cut off.
    std::string path;
    for (int i = 0; i < 700; ++i)
        path += "dir\xb0\xa1/";
    path += "f";
    ASSERT_GT(path.size(), cp949::longest_name);
    const std::string j = json_report_line(run_line(path, "{\"offset\":0,\"bytes\":\"80\",\"kind\":\"byte\"}"));
    std::vector<std::string> paths;
    std::string rest;
    ASSERT_TRUE(read_json_report_line(j, paths, rest));
    EXPECT_EQ(paths.front(), path);
    // And as a name the converter's own json_string writes, where it is one.
    std::string short_name = path.substr(0, 40), appended;
    char buf[cp949::json_name_room];
    cp949::append_json_string(appended, short_name);
    EXPECT_EQ(appended, cp949::json_string(short_name, buf));
}

TEST(JsonReport, ReadBackToThePath)
{
    const std::vector<std::string> names = {
        "plain.txt", "a\tb",        "line\nbreak", "back\\slash", "\xb0\xa1.txt",
        "sub/\x80",  "esc\x1b[31m", "cr\r",        "q\"q",        "\x7f",
    };
    const std::string object = "{\"offset\":12,\"bytes\":\"80\",\"kind\":\"byte\"}";
    for (const std::string& name : names) {
        const std::string j = json_report_line(run_line(name, object));
        std::vector<std::string> paths;
        std::string rest;
        ASSERT_TRUE(read_json_report_line(j, paths, rest)) << j;
        EXPECT_EQ(paths.front(), name) << j;
        EXPECT_EQ(rest, "\t" + object + "\n") << j;
        std::string field;
        append_field(field, paths.front());
        EXPECT_EQ(field + rest, run_line(name, object));
    }
}

TEST(JsonReport, TextThatLooksLikeAByte)
{
    // The name that holds the text \xb0 and the one that holds the byte
    // b0 have one JSON form: both readings are given, the byte first.
    const std::string object = "{\"offset\":0,\"bytes\":\"80\",\"kind\":\"byte\"}";
    const std::string text = "a\\xb0b\\xc1",
                      bytes = "a\xb0"
                              "b\xc1";
    const std::string j = json_report_line(run_line(text, object));
    EXPECT_EQ(j, json_report_line(run_line(bytes, object)));
    std::vector<std::string> paths;
    std::string rest;
    ASSERT_TRUE(read_json_report_line(j, paths, rest));
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths.front(), bytes);
    EXPECT_EQ(paths.back(), text);
    EXPECT_NE(std::find(paths.begin(), paths.end(),
                        std::string("a\xb0"
                                    "b\\xc1")),
              paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), std::string("a\\xb0b\xc1")), paths.end());
    // ASCII written as text is no byte of its own: one reading.
    ASSERT_TRUE(read_json_report_line(json_report_line(run_line("a\\x41", object)), paths, rest));
    EXPECT_EQ(paths, std::vector<std::string>{"a\\x41"});
}

TEST(JsonReport, LinesThatAreNoneTurnedAway)
{
    const char* bad[] = {
        "",
        "{\"offset\":1,\"bytes\":\"80\",\"kind\":\"byte\"}\n",  // no file
        "{\"file\":\"a\"}",                                     // nothing after the file
        "{\"file\":\"a\"\n",                                    // nothing after the file
        "{\"file\":\"unended",                                  // no closing quote
        "{\"file\":\"a\\q\",\"offset\":1}",                     // no such escape
        "{\"file\":\"a\\u0100\",\"offset\":1}",                 // not a byte
        "{\"file\":\"a\\u00\",\"offset\":1}",                   // cut short
        "{\"file\":\"a\\",                                      // a backslash at the end
        "a\t{\"offset\":1}",                                    // the run's form
    };
    for (const char* line : bad) {
        std::vector<std::string> paths;
        std::string rest;
        EXPECT_FALSE(read_json_report_line(line, paths, rest)) << line;
    }
}

}  // namespace
