// What every fuzz target shares: a scratch folder of the process, whole-file
// I/O, and the checks of what must always hold. A broken rule aborts, which
// libFuzzer reports with the input that broke it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <unistd.h>

#include <tinyxml2.h>

namespace fuzz {

namespace fs = std::filesystem;

[[noreturn]] inline void broken(const std::string& rule) {
    std::fprintf(stderr, "fuzz rule broken: %s\n", rule.c_str());
    std::abort();
}

// A folder of this process, emptied for every input.
inline fs::path freshFolder() {
    static const fs::path folder = fs::temp_directory_path() / ("velk_fuzz_" + std::to_string(getpid()));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
    return folder;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Every character is well-formed UTF-8 of a code point XML 1.0 allows.
inline bool holdsOnlyXmlCharacters(const std::string& bytes) {
    for (size_t pos = 0; pos < bytes.size();) {
        const unsigned char lead = static_cast<unsigned char>(bytes[pos]);
        size_t length = 1;
        uint32_t code = lead;
        if (lead >= 0x80) {
            if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
            else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
            else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
            else return false;
            if (pos + length > bytes.size()) return false;
            for (size_t i = 1; i < length; ++i) {
                const unsigned char next = static_cast<unsigned char>(bytes[pos + i]);
                if ((next & 0xC0) != 0x80) return false;
                code = (code << 6) | (next & 0x3F);
            }
            const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            if (code < minimum[length]) return false;
        }
        const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
                             (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
        if (!allowed) return false;
        pos += length;
    }
    return true;
}

// A completed workbook: well-formed XML of legal characters with a Workbook root.
inline void checkWorkbook(const fs::path& path) {
    const std::string bytes = readFile(path);
    if (!holdsOnlyXmlCharacters(bytes)) broken("workbook holds a character XML 1.0 cannot hold");
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS) broken("workbook is no well-formed XML");
    if (!document.FirstChildElement("Workbook")) broken("workbook has no Workbook root");
}

// A failed stage leaves the previous file byte-identical and no temporary file.
inline void checkFailedStage(const fs::path& path, const std::string& previous, const std::string& temporarySuffix) {
    if (readFile(path) != previous) broken("failed stage changed the previous file");
    std::error_code ignored;
    fs::path temporary = path;
    temporary += temporarySuffix;
    if (fs::exists(fs::symlink_status(temporary, ignored))) broken("failed stage left its temporary file");
}

}  // namespace fuzz
