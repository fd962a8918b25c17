// ICD description import: writes the DOI descriptions of an ICD file into the
// column "icd中代表的字段" of a result workbook's unmatched-origin sheet.

#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <tinyxml2.h>

#include "engine.h"
#include "memory_reserve.h"
#include "platform.h"
#include "velk_engine.h"
#include "velk_text.h"
#include "velk_xml_bound.h"

namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

const char kUnmatchedSheetName[] = "未匹配的原始数据";
const char kPathHead[] = "原始路径";
const char kDescriptionHead[] = "icd中代表的字段";

// Description key (lnClass + inst + "$MX$" + DOI name) to the DOI's desc.
using DescriptionMap = std::map<std::string, std::string>;

std::string readAllBinary(const std::string& path) {
    std::ifstream in(velkPathFromUtf8(path), std::ios::binary);
    if (in) {
        try {
            std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (!in.bad()) return bytes;
        } catch (const std::ios_base::failure&) {
            // A path that opens but cannot be read (a folder) counts as unopenable.
        }
    }
    throw std::runtime_error("Failed to open file: " + path);
}

// ---- encoding of the ICD file ----------------------------------------------

size_t utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Strict UTF-8: overlong forms, surrogates and code points above U+10FFFF
// fail too. No UTF-8 writer produces them, while GBK text often does
// (GBK "联" is C1 AA), so they mark the text as code page 936.
bool isValidUtf8(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[pos]);
        const size_t length = utf8SequenceLength(lead);
        if (length == 0 || pos + length > text.size()) return false;
        for (size_t i = 1; i < length; ++i) {
            if (!isContinuation(static_cast<unsigned char>(text[pos + i]))) return false;
        }
        if (length >= 3) {
            const unsigned char second = static_cast<unsigned char>(text[pos + 1]);
            if (lead == 0xE0 && second < 0xA0) return false;  // overlong
            if (lead == 0xED && second > 0x9F) return false;  // surrogate
            if (lead == 0xF0 && second < 0x90) return false;  // overlong
            if (lead == 0xF4 && second > 0x8F) return false;  // above U+10FFFF
        }
        pos += length;
    }
    return true;
}

// Text that is valid UTF-8 is taken as it stands, whatever charset it names:
// real code page 936 text with Chinese in it is practically never valid UTF-8,
// while a UTF-8 file may well mention GBK. Everything else is code page 936
// (GB2312, GBK and the two-byte part of GB18030).
std::string icdTextAsUtf8(const std::string& bytes) {
    if (isValidUtf8(bytes)) return bytes;
    std::string converted = velkCodePage936ToUtf8(bytes);
    return converted.empty() ? bytes : converted;
}

// ---- descriptions of the ICD file ----------------------------------------------

std::string localName(const char* name) {
    if (name == nullptr) return {};
    const char* colon = std::strchr(name, ':');
    return colon == nullptr ? std::string(name) : std::string(colon + 1);
}

std::string attributeText(const XMLElement* element, const char* name) {
    const char* value = element->Attribute(name);
    return value == nullptr ? std::string() : std::string(value);
}

void collectLnDescriptions(const XMLElement* ln, DescriptionMap& map) {
    const std::string lnClass = attributeText(ln, "lnClass");
    if (lnClass.empty()) return;
    const std::string keyStart = lnClass + attributeText(ln, "inst") + "$MX$";
    for (const XMLElement* child = ln->FirstChildElement(); child; child = child->NextSiblingElement()) {
        if (localName(child->Name()) != "DOI") continue;
        const std::string name = attributeText(child, "name");
        const std::string desc = attributeText(child, "desc");
        if (!name.empty() && !desc.empty()) map[keyStart + name] = desc;
    }
}

// Recursion depth is bounded by the XML parser's own element depth limit.
void collectIcdDescriptions(const XMLElement* element, DescriptionMap& map) {
    if (localName(element->Name()) == "LN") collectLnDescriptions(element, map);
    for (const XMLElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        collectIcdDescriptions(child, map);
    }
}

DescriptionMap readIcdDescriptions(const std::string& icdPath) {
    const std::string text = icdTextAsUtf8(readAllBinary(icdPath));
    if (!velkXmlAttributesWithinBound(text)) throw std::runtime_error(icdPath + ": " + velkXmlAttributeBoundText());
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        throw std::runtime_error("Failed to parse ICD XML: " + std::to_string(static_cast<int>(doc.ErrorID())));
    }
    DescriptionMap map;
    if (doc.RootElement()) collectIcdDescriptions(doc.RootElement(), map);
    return map;
}

// The longest key that equals the path or stands at its start followed by
// "$". Only those cut points can match, so each is looked up, longest first.
const std::string* descriptionForPath(const DescriptionMap& map, const std::string& path) {
    for (size_t cut = path.size(); cut > 0; --cut) {
        if (cut < path.size() && path[cut] != '$') continue;
        const auto found = map.find(path.substr(0, cut));
        if (found != map.end()) return &found->second;
    }
    return nullptr;
}

// ---- cells of the workbook -------------------------------------------------

constexpr long long kMaxPosition = std::numeric_limits<long long>::max() / 2;

// The leading decimal integer of an ss:Index value (blanks and one sign
// allowed, no digits read as 0), held below a bound so positions never overflow.
long long leadingInteger(const char* text) {
    while (isBlank(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (value < kMaxPosition) value = value * 10 + (*text - '0');
    }
    if (value > kMaxPosition) value = kMaxPosition;
    return negative ? -value : value;
}

struct PositionedCell {
    XMLElement* cell;
    long long position;
};

// Each Cell of the row with its 1-based column: an ss:Index jump, or one past
// the cell before.
std::vector<PositionedCell> cellsOfRow(XMLElement* row) {
    std::vector<PositionedCell> cells;
    if (row == nullptr) return cells;
    long long running = 1;
    for (XMLElement* cell = row->FirstChildElement("Cell"); cell; cell = cell->NextSiblingElement("Cell")) {
        const char* index = cell->Attribute("ss:Index");
        long long position = running;
        if (index != nullptr && *index != '\0') {
            position = leadingInteger(index);
            if (position < 1) position = 1;
        }
        cells.push_back({cell, position});
        running = position + 1;
    }
    return cells;
}

std::string cellText(const XMLElement* cell) {
    const XMLElement* data = cell ? cell->FirstChildElement("Data") : nullptr;
    const char* text = data ? data->GetText() : nullptr;
    return text == nullptr ? std::string() : std::string(text);
}

long long headerColumn(XMLElement* row, const std::string& name) {
    for (const PositionedCell& entry : cellsOfRow(row)) {
        if (cellText(entry.cell) == name) return entry.position;
    }
    return 0;
}

XMLElement* cellAt(XMLElement* row, long long column) {
    for (const PositionedCell& entry : cellsOfRow(row)) {
        if (entry.position == column) return entry.cell;
    }
    return nullptr;
}

// A new cell for the column, placed before the first cell of a higher column
// so the row keeps SpreadsheetML's increasing cell order.
XMLElement* insertCellAt(XMLDocument& doc, XMLElement* row, long long column) {
    XMLElement* cell = doc.NewElement("Cell");
    cell->SetAttribute("ss:Index", std::to_string(column).c_str());
    for (const PositionedCell& entry : cellsOfRow(row)) {
        if (entry.position <= column) continue;
        tinyxml2::XMLNode* before = entry.cell->PreviousSibling();
        return before ? row->InsertAfterChild(before, cell)->ToElement() : row->InsertFirstChild(cell)->ToElement();
    }
    return row->InsertEndChild(cell)->ToElement();
}

XMLElement* dataOf(XMLDocument& doc, XMLElement* cell) {
    XMLElement* data = cell->FirstChildElement("Data");
    if (data) return data;
    data = doc.NewElement("Data");
    data->SetAttribute("ss:Type", "String");
    return cell->InsertEndChild(data)->ToElement();
}

// ---- the workbook --------------------------------------------------------------

// Every sheet the engine writes opens with its block row ("Section") or its
// head row ("Head"), styled from column A on. A spreadsheet program that
// saves the workbook again renames the styles (and may prefix every element
// or drop the cell positions), so no sheet opens that way any more, and its
// cells are no longer where the import would write.
bool opensInEngineLayout(XMLElement* sheet) {
    XMLElement* table = sheet->FirstChildElement("Table");
    const XMLElement* first = cellAt(table ? table->FirstChildElement("Row") : nullptr, 1);
    const char* style = first ? first->Attribute("ss:StyleID") : nullptr;
    return style != nullptr && (std::strcmp(style, "Head") == 0 || std::strcmp(style, "Section") == 0);
}

bool inEngineLayout(XMLDocument& doc) {
    XMLElement* workbook = doc.FirstChildElement("Workbook");
    if (workbook == nullptr) return false;
    for (XMLElement* sheet = workbook->FirstChildElement("Worksheet"); sheet;
         sheet = sheet->NextSiblingElement("Worksheet")) {
        if (opensInEngineLayout(sheet)) return true;
    }
    return false;
}

XMLElement* findUnmatchedSheet(XMLDocument& doc) {
    XMLElement* workbook = doc.FirstChildElement("Workbook");
    if (workbook == nullptr) return nullptr;
    for (XMLElement* sheet = workbook->FirstChildElement("Worksheet"); sheet;
         sheet = sheet->NextSiblingElement("Worksheet")) {
        const char* name = sheet->Attribute("ss:Name");
        if (name != nullptr && std::strcmp(name, kUnmatchedSheetName) == 0) return sheet;
    }
    return nullptr;
}

// Fills the description cell of every row whose path a key describes and
// returns the number of rows filled.
long long fillDescriptions(XMLDocument& doc, XMLElement* sheet, const DescriptionMap& map) {
    XMLElement* table = sheet->FirstChildElement("Table");
    XMLElement* headRow = table ? table->FirstChildElement("Row") : nullptr;
    const long long pathColumn = headerColumn(headRow, kPathHead);
    const long long descColumn = headerColumn(headRow, kDescriptionHead);
    if (pathColumn == 0 || descColumn == 0) {
        throw std::runtime_error("未匹配 sheet 缺少 原始路径 或 icd中代表的字段 列");
    }
    long long filled = 0;
    for (XMLElement* row = headRow->NextSiblingElement("Row"); row; row = row->NextSiblingElement("Row")) {
        const std::string path = cellText(cellAt(row, pathColumn));
        if (path.empty()) continue;
        const std::string* description = descriptionForPath(map, path);
        if (description == nullptr) continue;
        XMLElement* cell = cellAt(row, descColumn);
        if (cell == nullptr) cell = insertCellAt(doc, row, descColumn);
        dataOf(doc, cell)->SetText(description->c_str());
        ++filled;
    }
    return filled;
}

// The workbook changes only once the printed text is written out, so a
// failed write never leaves a truncated workbook behind.
void replaceFileContent(const std::string& path, const std::string& content) {
    const std::string failure = "Failed to write file: " + path;
    replaceFileSafely(
        velkPathFromUtf8(path),
        [&](std::ostream& out) { out.write(content.data(), static_cast<std::streamsize>(content.size())); },
        failure, failure);
}

// The workbook writer's rule for characters XML 1.0 cannot hold (each such
// byte becomes U+FFFD), applied to printed XML: htmlEscape's four entities are
// undone again, which is exact since every "&" in its result starts one of them.
std::string withCharactersXmlCanHold(const std::string& printed) {
    const std::string escaped = htmlEscape(printed);
    std::string text;
    text.reserve(printed.size());
    for (size_t pos = 0; pos < escaped.size();) {
        size_t length = 1;
        char c = escaped[pos];
        if (c == '&') {
            for (const auto& entity : {std::make_pair("&amp;", '&'), std::make_pair("&lt;", '<'),
                                       std::make_pair("&gt;", '>'), std::make_pair("&quot;", '"')}) {
                if (escaped.compare(pos, std::strlen(entity.first), entity.first) == 0) {
                    length = std::strlen(entity.first);
                    c = entity.second;
                    break;
                }
            }
        }
        text += c;
        pos += length;
    }
    return text;
}

std::string applyIcdDescriptions(const std::string& icdPath, const std::string& workbookPath) {
    const DescriptionMap map = readIcdDescriptions(icdPath);
    if (map.empty()) throw std::runtime_error("ICD 中没有解析到 LN/DOI desc");

    const std::string workbookText = readAllBinary(workbookPath);
    if (!velkXmlAttributesWithinBound(workbookText)) {
        throw std::runtime_error(workbookPath + ": " + velkXmlAttributeBoundText());
    }
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(workbookText.data(), workbookText.size()) != tinyxml2::XML_SUCCESS) {
        throw std::runtime_error("表格文件解析失败: " + std::to_string(static_cast<int>(doc.ErrorID())));
    }
    if (!inEngineLayout(doc)) throw std::runtime_error(velkForeignWorkbookText(workbookPath));
    XMLElement* sheet = findUnmatchedSheet(doc);
    if (sheet == nullptr) throw std::runtime_error(std::string("没有找到 sheet: ") + kUnmatchedSheetName);
    const long long filled = fillDescriptions(doc, sheet, map);

    tinyxml2::XMLPrinter printer(nullptr, false);
    doc.Print(&printer);
    // Descriptions may carry control characters (as character references too);
    // a spreadsheet program refuses a workbook holding them.
    const std::string printed =
        withCharactersXmlCanHold(std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1)));
    // The parser passes over some broken markup (text and stray end tags after
    // the root) that its printed form no longer hides; such a workbook is left
    // as it is rather than replaced by one nothing can read.
    XMLDocument check(true, tinyxml2::PRESERVE_WHITESPACE);
    if (check.Parse(printed.data(), printed.size()) != tinyxml2::XML_SUCCESS) {
        throw std::runtime_error("表格文件解析失败: " + std::to_string(static_cast<int>(check.ErrorID())));
    }
    // Made before the workbook is replaced, so that nothing is left to fail afterwards.
    std::string summary =
        "ICD 导入完成，DOI=" + std::to_string(map.size()) + "，填入未匹配原始数据=" + std::to_string(filled);
    replaceFileContent(workbookPath, printed);
    return summary;
}

}  // namespace

std::string velkForeignWorkbookText(const std::string& workbookPath) {
    return "表格文件不是本工具生成的格式，可能被其他软件另存过：" + workbookPath;
}

bool velkApplyIcdDescriptionsToWorkbook(const std::string& deviceModel, const std::string& workbookPath,
                                        std::string* message) {
    MemoryReserveScope reserve;
    try {
        std::string summary = applyIcdDescriptions(deviceModel, workbookPath);
        if (message) *message = std::move(summary);
        return true;
    } catch (const std::bad_alloc&) {
        try {
            if (message) *message = "Memory ran out while importing " + deviceModel + " into " + workbookPath;
        } catch (...) {
            // No memory left even for the message: the result alone reports it.
        }
    } catch (const std::exception& error) {
        try {
            if (message) *message = error.what();
        } catch (...) {
            // No memory left even for the message: the result alone reports it.
        }
    } catch (...) {
        try {
            if (message) *message = "Unknown error";
        } catch (...) {
        }
    }
    return false;
}
