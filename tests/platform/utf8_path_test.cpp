/*
 * Checks that UTF-8 file names with Chinese characters survive conversion to a file system path
 * and back, first through a real file in a scratch folder, then on the text alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform.h"
#include "test_folders.h"

namespace fs = std::filesystem;

TEST(Utf8Path, ChineseNameWithBlankRoundTrips) {
    const std::string fileName = "数据 文件.txt";
    const std::string content = "值 = 220.5\n";

    const ScratchFolder scratch("velk 路径测试 ");
    const fs::path& dir = scratch.path();
    fs::path file = dir / velkPathFromUtf8(fileName);
    writeFile(file, content);
    ASSERT_TRUE(fs::exists(file));

    // The name listed back by the file system is the same UTF-8 text.
    bool found = false;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (velkPathToUtf8(entry.path().filename()) == fileName) found = true;
    }
    EXPECT_TRUE(found);

    // Sends the full path through both conversions before opening it, so the folder's Chinese name
    // and blanks must survive too.
    std::ifstream in(velkPathFromUtf8(velkPathToUtf8(file)), std::ios::binary);
    ASSERT_TRUE(in);
    // The parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, content);
    in.close();
}

TEST(Utf8Path, ConversionIsExactForNonAscii) {
    const std::string text = "监测点_A相 电压.xls";
    EXPECT_EQ(velkPathToUtf8(velkPathFromUtf8(text)), text);
}
