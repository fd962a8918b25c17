#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform.h"

namespace fs = std::filesystem;

TEST(Utf8Path, ChineseNameWithBlankRoundTrips) {
    const std::string dirName = "velk 路径测试";
    const std::string fileName = "数据 文件.txt";
    const std::string content = "值 = 220.5\n";

    fs::path dir = fs::temp_directory_path() / velkPathFromUtf8(dirName);
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path file = dir / velkPathFromUtf8(fileName);
    {
        std::ofstream out(file, std::ios::binary);
        ASSERT_TRUE(out) << velkPathToUtf8(file);
        out << content;
    }
    ASSERT_TRUE(fs::exists(file));

    // The name listed back by the file system is the same UTF-8 text.
    bool found = false;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (velkPathToUtf8(entry.path().filename()) == fileName) found = true;
    }
    EXPECT_TRUE(found);

    std::ifstream in(velkPathFromUtf8(velkPathToUtf8(file)), std::ios::binary);
    ASSERT_TRUE(in);
    std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, content);
    in.close();
    fs::remove_all(dir);
}

TEST(Utf8Path, ConversionIsExactForNonAscii) {
    const std::string text = "监测点_A相 电压.xls";
    EXPECT_EQ(velkPathToUtf8(velkPathFromUtf8(text)), text);
}
