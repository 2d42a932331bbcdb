#include "service/host/log_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "testing/scoped_profile.h"

namespace quilmark {

using host::LogWriter;

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets a file's modification time to `seconds` after the epoch.
void Touch(const std::string& path, time_t seconds) {
    struct utimbuf times {
        seconds, seconds
    };
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

class LogWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_);
        ASSERT_EQ(writer_.SetPath(prefix_), 0);
    }
    std::string File(int i) const { return prefix_ + std::to_string(i); }
    void MakeFile(int i, const std::string& text, time_t mtime) {
        std::ofstream(File(i), std::ios::binary) << text;
        Touch(File(i), mtime);
    }

    testing::ScopedProfile profile_;
    std::string dir_ = profile_.folder() + "/Temp";
    std::string prefix_ = dir_ + "/OrvexQuilmarkCNGLog";
    LogWriter writer_;
};

TEST(LogLineFormat, IsExactByteForByte) {
    struct tm t {};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 8;
    t.tm_min = 9;
    t.tm_sec = 10;
    EXPECT_EQ(LogWriter::FormatLine("OrvexQuilmarkCNG", "QuilmarkServerGM start...", 0, t, 11),
              "'2024-03-05 08:09:10.011' N     0 OrvexQuilmarkCNG 'QuilmarkServerGM start...'\r\n");
    EXPECT_EQ(LogWriter::FormatLine(":already set port", "", 12345, t, 999),
              "'2024-03-05 08:09:10.999' N 12345 :already set port ''\r\n");
    EXPECT_EQ(LogWriter::FormatLine("s", "m", -20001, t, 0),
              "'2024-03-05 08:09:10.000' N -20001 s 'm'\r\n");
}

TEST(LogLineFormat, CutsOverlongLinesToTheBuffer) {
    struct tm t {};
    std::string longPath(5000, 'p');
    std::string line = LogWriter::FormatLine(longPath, std::string(5000, 'm'), 0, t, 0);
    EXPECT_EQ(line.size(), 1023u);
    EXPECT_TRUE(line.ends_with("''\r\n"));  // source filled the room; the message is cut away
    line = LogWriter::FormatLine("src", std::string(5000, 'm'), 0, t, 0);
    EXPECT_EQ(line.size(), 1023u);
    EXPECT_TRUE(line.ends_with("m'\r\n"));
}

// A request path from a raw client cannot end the line and forge the next ones.
TEST(LogLineFormat, WritesControlCharactersEscaped) {
    struct tm t {};
    std::string line = LogWriter::FormatLine("/x\r\n'1999-01-01' N 0 OrvexQuilmarkCNG 'forged",
                                             std::string("\x1b[31mred\x7f\t", 10), 0, t, 0);
    EXPECT_EQ(line,
              "'1900-01-00 00:00:00.000' N     0 /x\\x0D\\x0A'1999-01-01' N 0 OrvexQuilmarkCNG "
              "'forged '\\x1B[31mred\\x7F\\x09'\r\n");
    EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 2);
}

// Characters that end a line or look like one in a viewer (C1 controls and the Unicode line and
// paragraph separators, as UTF-8), and the backslash, so that a written "\x0D" cannot pass for
// an escaped carriage return. Other text, Chinese included, stays as it is.
TEST(LogLineFormat, EscapesSeparatorsAndTheBackslash) {
    struct Case {
        std::string message;
        std::string written;
    } cases[] = {
        {"next\xC2\x85line", "next\\xC2\\x85line"},
        {"c1 \xC2\x80 \xC2\x9F \xC2\xA0", "c1 \\xC2\\x80 \\xC2\\x9F \xC2\xA0"},
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\xE2\\x80\\xA8ps\\xE2\\x80\\xA9"},
        {"forged \\x0D\\x0A", "forged \\x5Cx0D\\x5Cx0A"},
        {"获取函数类型失败 \xE2\x80\xA6", "获取函数类型失败 \xE2\x80\xA6"},
    };
    struct tm t {};
    const std::string head = LogWriter::FormatLine("s", "", 0, t, 0);
    const std::string prefix = head.substr(0, head.size() - 3);  // up to the opening quote
    for (const Case& c : cases) {
        EXPECT_EQ(LogWriter::FormatLine("s", c.message, 0, t, 0), prefix + c.written + "'\r\n")
            << c.written;
    }
}

// A message far longer than a line is cut before it is escaped, and an escape is never split.
TEST(LogLineFormat, CutsBeforeEscaping) {
    struct tm t {};
    std::string line = LogWriter::FormatLine("s", std::string(64 * 1024 * 1024, '\n'), 0, t, 0);
    EXPECT_LE(line.size(), 1023u);
    EXPECT_GE(line.size(), 1020u);
    EXPECT_TRUE(line.ends_with("\\x0A'\r\n")) << line.substr(line.size() - 10);
}

TEST(LogWriterPath, RejectsEmptyAndOverlongPrefixes) {
    LogWriter writer;
    EXPECT_EQ(writer.SetPath(""), -20001);
    EXPECT_EQ(writer.SetPath(std::string(256, 'a')), -20000);
    EXPECT_EQ(writer.SetPath(std::string(255, 'a')), 0);
}

TEST_F(LogWriterTest, FirstLineCreatesFileZero) {
    writer_.WriteLine("OrvexQuilmarkCNG", "hello", 0);
    writer_.WriteLine("OrvexQuilmarkCNG", "again", 5);
    std::string text = ReadAll(File(0));
    EXPECT_NE(text.find("N     0 OrvexQuilmarkCNG 'hello'\r\n"), std::string::npos);
    EXPECT_NE(text.find("N     5 OrvexQuilmarkCNG 'again'\r\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(File(1)));
}

TEST_F(LogWriterTest, ResumesOnTheNewestFileAndRotatesAfterIt) {
    for (int i = 0; i < 5; ++i)
        MakeFile(i, "old" + std::to_string(i) + "\n", 1000 + (i == 2 ? 50 : i));
    writer_.SetLimits(100, 1);  // 1024-byte files
    writer_.WriteLine("s", "resumed", 0);
    EXPECT_NE(ReadAll(File(2)).find("'resumed'"), std::string::npos);
    EXPECT_EQ(ReadAll(File(2)).rfind("old2\n", 0), 0u);

    // Fill file 2 past its limit: the next rotation creates file 3, emptying the old one.
    while (fs::file_size(File(2)) + 60 <= 1024) writer_.WriteLine("s", "fill", 0);
    writer_.WriteLine("s", std::string(100, 'x'), 0);
    std::string three = ReadAll(File(3));
    EXPECT_EQ(three.find("old3"), std::string::npos);
    EXPECT_NE(three.find(std::string(100, 'x')), std::string::npos);
    EXPECT_EQ(ReadAll(File(4)), "old4\n");
}

TEST_F(LogWriterTest, RotatesOnlyWhenTheLimitWouldBePassed) {
    writer_.SetLimits(100, 1);
    struct tm t {};
    size_t lineLength = LogWriter::FormatLine("s", "", 0, t, 0).size();
    // A first line that leaves exactly room for one more of a known size.
    size_t room = 1024 - lineLength;
    std::string firstMessage(room - lineLength, 'a');
    writer_.WriteLine("s", firstMessage, 0);
    ASSERT_EQ(fs::file_size(File(0)), room);
    writer_.WriteLine("s", "", 0);  // makes the file exactly 1024 bytes: no rotation
    EXPECT_EQ(fs::file_size(File(0)), 1024u);
    EXPECT_FALSE(fs::exists(File(1)));
    writer_.WriteLine("s", "", 0);  // would pass the limit: a new file
    EXPECT_EQ(fs::file_size(File(0)), 1024u);
    EXPECT_EQ(fs::file_size(File(1)), lineLength);
}

TEST_F(LogWriterTest, WrapsToFileZeroAfterTheLastFile) {
    for (int i = 0; i < 100; ++i) MakeFile(i, std::string(1024, 'z'), 1000 + i);
    writer_.SetLimits(100, 1);
    writer_.WriteLine("s", "wrapped", 0);
    std::string zero = ReadAll(File(0));
    EXPECT_EQ(zero.find('z'), std::string::npos);
    EXPECT_NE(zero.find("'wrapped'"), std::string::npos);
    EXPECT_FALSE(fs::exists(File(100)));
}

// The ring is scanned once; later lines go to the file the writer knows, rotations included,
// as long as nothing but the writer touches the ring.
TEST_F(LogWriterTest, AFullRingIsScannedOnceWhileOnlyTheWriterChangesIt) {
    for (int i = 0; i < 100; ++i) MakeFile(i, "old\n", 1000 + i);
    writer_.SetLimits(100, 1);
    for (int line = 0; line < 60; ++line) writer_.WriteLine("s", "line", line);
    EXPECT_EQ(1, writer_.ScanCount());
    // File 99 was newest: it took lines until full, then the ring wrapped to 0 and on.
    EXPECT_EQ(ReadAll(File(99)).rfind("old\n", 0), 0u);
    EXPECT_GT(fs::file_size(File(99)), 900u);
    EXPECT_EQ(ReadAll(File(0)).find("old"), std::string::npos);
    EXPECT_NE(ReadAll(File(1)).find("'line'"), std::string::npos);
    EXPECT_EQ(ReadAll(File(3)), "old\n");
}

// What another hand does to the ring is seen at the next line, as a scan would see it.
TEST_F(LogWriterTest, ChangesByOthersAreSeenAtTheNextLine) {
    for (int i = 0; i < 5; ++i) MakeFile(i, "old\n", 1000 + i);
    writer_.WriteLine("s", "first", 0);
    EXPECT_NE(ReadAll(File(4)).find("'first'"), std::string::npos);

    // Another file made newest: the next line goes there.
    Touch(File(1), time(nullptr) + 3600);
    writer_.WriteLine("s", "touched", 0);
    EXPECT_NE(ReadAll(File(1)).find("'touched'"), std::string::npos);

    // The current file removed: the scan stops at the gap, among 0 to 0 only.
    fs::remove(File(1));
    writer_.WriteLine("s", "after removal", 0);
    EXPECT_NE(ReadAll(File(0)).find("'after removal'"), std::string::npos);
    EXPECT_FALSE(fs::exists(File(1)));

    // The current file's size changed by another writer counts toward the limit.
    writer_.SetLimits(100, 1);
    writer_.WriteLine("s", "x", 0);
    std::ofstream(File(0), std::ios::app) << std::string(1000, 'y');
    writer_.WriteLine("s", "rotated", 0);
    EXPECT_NE(ReadAll(File(1)).find("'rotated'"), std::string::npos);

    // The whole folder replaced: the next line starts file 0 of the new folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    writer_.WriteLine("s", "new folder", 0);
    EXPECT_NE(ReadAll(File(0)).find("'new folder'"), std::string::npos);
}

TEST_F(LogWriterTest, LinesAreLostQuietlyWhenTheFolderIsGone) {
    LogWriter writer;
    ASSERT_EQ(writer.SetPath(profile_.folder() + "/no/such/folder/log"), 0);
    EXPECT_EQ(writer.WriteLine("s", "lost", 0), 0);
    LogWriter unset;
    EXPECT_EQ(unset.WriteLine("s", "lost", 0), 0);
}

TEST_F(LogWriterTest, ParallelLinesStayWhole) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i) writer_.WriteLine("thread" + std::to_string(t), "line", i);
        });
    }
    for (auto& th : threads) th.join();
    std::istringstream in(ReadAll(File(0)));
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        EXPECT_TRUE(line.ends_with("'line'\r")) << line;
    }
    EXPECT_EQ(lines, 200);
}

}  // namespace
}  // namespace quilmark
