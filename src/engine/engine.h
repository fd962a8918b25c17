// Internal records and operations of the workbook engine, shared by its files.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "velk_input_bound.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

// ---- device model --------------------------------------------------------

struct ValueMeta {
    std::string name;
    std::string desc;
    std::string DO;
    std::string DA;
    std::string wiring;
    std::string topic;
    std::string dataType;
    std::string item;
    std::string sequence;
    bool hasOffset = false;
    int32_t offset = 0;
    bool hasRange = false;
    int32_t rangeStart = 0;
    int32_t rangeEnd = 0;
    std::string prefix;
};

using ValueMetaMap = std::map<std::string, std::vector<ValueMeta>>;

ValueMetaMap loadValueMetas(const fs::path& path);
std::string collapseRepeatedAlternatives(const std::string& text);
std::string metaNameToKeyName(const ValueMeta& meta);

// ---- conversion state ----------------------------------------------------

struct HeaderItem {
    std::string key;
    std::string value;
};

// The flattened JSON values of one data type by key.
using MeasuredValues = std::unordered_map<std::string, std::string>;

struct JsonDataBucket {
    std::vector<HeaderItem> headers;
    MeasuredValues values;
    bool filled = false;
};

// One origin record as matching and writing see it: views of texts that the
// OriginData holds, valid while no record is added.
struct OriginRecord {
    std::string_view key;
    std::string_view value;
    std::string_view reportName;
    int32_t originIndex = 0;
};

struct OriginHeader {
    std::string name;
    std::string fileName;
    int32_t originIndex = 0;
    std::vector<HeaderItem> items;
};

// Record positions filed under 64-bit hashes in one array sorted by hash and
// position: two words a record and no allocation per key, so loading and
// freeing a large report stay cheap. Hashes can collide; callers check each
// candidate against the record itself.
class RecordIndex {
public:
    struct Entry {
        uint64_t hash;
        size_t pos;
    };
    using Range = std::pair<const Entry*, const Entry*>;

    void add(uint64_t hash, size_t pos) { entries_.push_back(Entry{hash, pos}); }
    // Sorts the entries added since the last call in among the others (an
    // entry added twice is kept once); lookups see settled entries only.
    void settle();
    bool settled() const { return settled_ == entries_.size(); }
    // The entries filed under `hash`, in record order.
    Range find(uint64_t hash) const;
    size_t size() const { return entries_.size(); }
    // Drops the entries added after the first `count`.
    void truncate(size_t count);

private:
    std::vector<Entry> entries_;
    size_t settled_ = 0;
};

// The records one workbook's matching has taken, a mark per record position.
class UseMarks {
public:
    bool contains(size_t pos) const { return pos < marks_.size() && marks_[pos] != 0; }
    void insert(size_t pos);
    void clear();
    void reserve(size_t records) { marks_.reserve(records); }
    bool empty() const { return taken_ == 0; }
    size_t size() const { return taken_; }
    std::vector<size_t> positions() const;

private:
    std::vector<unsigned char> marks_;
    size_t taken_ = 0;
};

// Texts kept side by side in blocks, each text addressed by its block and
// offset, so that a text costs its bytes and no allocation of its own. A block
// is filled up to its size and never grows, so a copy of the store (which
// keeps the same addresses) and the store itself add texts independently.
class TextBlocks {
public:
    struct Place {
        uint32_t block = 0;
        uint32_t offset = 0;
    };
    // Stores `first` and `second` one after the other.
    Place add(std::string_view first, std::string_view second = std::string_view());
    const char* at(Place place) const { return blocks_[place.block].data() + place.offset; }

private:
    std::vector<std::string> blocks_;
};

// What the roots of origin reports hold, kept compact: the records of a root
// and its header point at texts stored once, and the file name, origin index
// and report name texts that a report's roots and records share are stored
// once per report file (the header texts once per run of roots alike).
class OriginStore {
public:
    // Starts the roots of the next report file.
    void beginFile(const std::string& fileName, int32_t originIndex);
    // Adds a root of the current file: `reportName` is its report name text,
    // or none when that text is the file name; `items` are the values of
    // originHeaderKeys() in their order.
    void addRoot(const std::string* reportName, const std::vector<std::string>& items);
    // Adds a record of the last root added.
    void addRecord(std::string_view key, std::string_view value);

    // How far the store is filled, to drop what was added after it.
    struct Mark {
        size_t files = 0;
        size_t roots = 0;
        size_t records = 0;
    };
    Mark mark() const { return Mark{files_.size(), roots_.size(), records_.size()}; }
    void truncate(const Mark& mark);

    size_t recordCount() const { return records_.size(); }
    OriginRecord record(size_t pos) const;
    std::string_view recordKey(size_t pos) const;
    int32_t recordOriginIndex(size_t pos) const { return records_[pos].originIndex; }

    size_t headerCount() const { return roots_.size(); }
    OriginHeader header(size_t pos) const;
    int32_t headerOriginIndex(size_t pos) const { return files_[roots_[pos].file].originIndex; }
    const std::string& headerFileName(size_t pos) const { return files_[roots_[pos].file].fileName; }
    // The header's name: the report name text, or the file name when that is empty.
    std::string_view headerName(size_t pos) const;
    // The value of the header's item `item` (a position in originHeaderKeys()).
    std::string_view headerItemValue(size_t pos, size_t item) const;

private:
    struct File {
        std::string fileName;
        int32_t originIndex = 0;
    };
    struct Root {
        TextBlocks::Place texts;  // the report name, then the header values
        uint32_t file = 0;
    };
    struct Record {
        TextBlocks::Place texts;  // the key, then the value
        uint32_t keyLength = 0;
        uint32_t valueLength = 0;
        uint32_t root = 0;
        int32_t originIndex = 0;  // the root's, at hand for range matching
    };
    std::string_view rootText(const Root& root, size_t index) const;
    std::string_view reportNameOf(const Root& root) const;

    TextBlocks texts_;
    std::vector<File> files_;
    // Deques: the entries of large reports are never moved all at once, so
    // loading takes no more than the entries themselves.
    std::deque<Root> roots_;
    std::deque<Record> records_;
    // The packed header texts of the last root added, to share with the next one.
    std::string lastRootTexts_;
    TextBlocks::Place lastRootPlace_;
    bool haveLastRoot_ = false;
};

struct OriginData {
    // The records in load order (a record's position identifies it) and the
    // headers, one per root in load order.
    OriginStore store;
    // The hash of each record's whole key (keyHash) -> its position.
    RecordIndex keyIndex;
    UseMarks used;
    // For every bracketed decimal index of a record key (the key is prefix + "["
    // + digits + "]" + suffix), a hash of the shape around it (prefix, suffix)
    // -> the record's position. Only the hash is kept, so the index grows with
    // the keys' length, not with its square; a range match checks each
    // candidate against the shape itself.
    RecordIndex rangeIndex;
};

uint64_t keyHash(const std::string& key);
// The positions of the records whose key is `key`, in record order.
std::vector<size_t> recordsWithKey(OriginData& origin, const std::string& key);

struct OutItem {
    std::string statBlock;
    std::string category;
    int32_t phaseOrder = 99;
    std::string displayName;
    std::string phase;
    std::string configItem;
    std::string arrayBase;
    std::string valueOffset;
    std::string finalOffset;
    std::string itemPath;
    std::string configLine;
    size_t configHeadSize = 0;  // configLine up to its measured value
    std::string valueKey;       // the JSON data key of the measured value
    std::string itemDO;
    std::string itemDA;
    std::string sheetWiring;
    bool hasOffset = false;
    int32_t offset = 0;
};

// The sorted item rows of each data sheet by sheet name, built when a stage
// first writes the sheet. They follow from the device model alone; each stage
// fills in only the measured values.
using SheetItemRows = std::map<std::string, std::vector<OutItem>>;

struct WorkbookContext {
    fs::path xmlPath;
    ValueMetaMap metas;
    std::unordered_set<std::string> metaNames;
    std::map<std::string, JsonDataBucket> jsonData;
    OriginData origin;
    bool hasOrigin = false;
    std::string frontType;
    SheetItemRows sheetItems;
};

// ---- conversion driver ---------------------------------------------------

// Largest input file read (kMaxInputFileBytes), refused before it is read whole.
std::string readAll(const fs::path& path);
WorkbookContext createWorkbookTemplateFromXml(const fs::path& xmlPath, const fs::path& outputPath,
                                              const std::string& frontType);
void writeWorkbookStage(WorkbookContext& context, const fs::path& outputPath);
const std::vector<std::string>& statBlocks();
// The command line behind main(): args are the UTF-8 arguments after the program path.
int runCommandLine(const std::vector<std::string>& args, bool emptyArgumentVector, std::ostream& out,
                   std::ostream& err);
// Writes the three usage lines and returns the failure exit code 1.
int runCommandLineUsage(std::ostream& err);
std::string quotedPath(const std::string& utf8Path);

// Runs one stage of the conversion on one input file. A bound on the whole
// file and exhausted memory are reported with that file's path, since the
// bare library texts ("std::bad_alloc") say neither what happened nor where.
void runStageOn(const fs::path& input, const std::function<void()>& stage);
// The origin stage's workbook, written once the reports are added. A bound or
// exhausted memory is reported with the stage's inputs, the origin reports
// (the device model when the list of reports held only empty entries), never
// with the workbook being written.
void writeOriginStage(WorkbookContext& context, const fs::path& outputPath, const std::vector<fs::path>& reports,
                      const fs::path& deviceModel);

// ---- origin reports read ahead ---------------------------------------------

struct OriginReportFile {
    std::string name;  // the path as UTF-8 text, as the caller gave it
    int32_t originIndex = 0;
};

// The origin reports of one conversion, read and indexed on a thread of their
// own while the JSON data stages write their workbooks. Its contract:
// - Nothing is read before start(), which the driver calls once the values of
//   the first JSON data file are taken and its parsed form is freed, as its
//   workbook begins (or when the origin stage begins). So a template or data
//   stage that fails on its input ends the conversion before any report is
//   read, and with one data file the reports are read beside the writing of a
//   workbook only, not beside a parsed data file. A conversion that fails
//   later stops the reading within a root.
// - addNext() adds the files in the order given, one a call, and the context
//   ends up exactly as addOriginFileToContext called for each in its turn
//   leaves it; a file's failure is raised by the call that adds that file, so
//   every stage is written and fails as without reading ahead. A call after
//   the last file fails with std::logic_error.
// - The first call waits until every file is read: the reports are handed
//   over together, once the origin stage begins.
// - Files are loaded in their turn instead: in the 32-bit program, where the
//   reports held beside a data stage could take the address space that stage
//   needs; when a file may be one the stages write (the output, a new file
//   made beside it, no regular file) or a name is no path; when no thread can
//   be started.
// - Memory that runs out while reading ahead is tried again in turn.
class OriginReportPreload {
public:
    // With `leaveOutRefused`, files are loaded whole (addWholeOriginFileToContext)
    // and a file refused ahead does not stop the reading of the next ones;
    // its failure is raised when it is added, with nothing of it added.
    OriginReportPreload(std::vector<OriginReportFile> files, const fs::path& output, bool leaveOutRefused = false);
    // Stops reading within a root and waits for the thread.
    ~OriginReportPreload();
    OriginReportPreload(const OriginReportPreload&) = delete;
    OriginReportPreload& operator=(const OriginReportPreload&) = delete;

    // Begins reading ahead, if the files are read ahead at all; later calls do nothing.
    void start();
    void addNext(WorkbookContext& context);

private:
    void loadAll();

    std::vector<OriginReportFile> files_;
    std::vector<fs::path> paths_;
    const bool leaveOutRefused_;
    std::vector<std::exception_ptr> refusals_;
    bool mayReadAhead_ = false;
    bool ahead_ = false;
    WorkbookContext loaded_;
    size_t loadedCount_ = 0;
    size_t taken_ = 0;
    std::exception_ptr failure_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

// ---- writing in blocks ----------------------------------------------------

// Writes blocks of text to a stream on a thread of its own, so that composing
// the next block overlaps the system's copying of the last one. Blocks reach
// the stream whole and in the order given; without a thread to be had, each
// is written at once. The stream is the writer's alone until finish().
class BlockWriter {
public:
    explicit BlockWriter(std::ostream& out);
    // Blocks handed over and not yet begun are dropped: a writer left without
    // finish() belongs to a write that failed.
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // Hands `block` over and leaves an empty buffer in its place.
    void write(std::string& block);
    // Returns once every block handed over is in the stream.
    void finish();

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

// ---- replacing a file safely ---------------------------------------------

// The file a path names once its links are followed (the path itself when it is no link).
fs::path fileBehindLinks(const fs::path& path);
// Whether an existing entry may not be replaced: it is no regular file, or it
// cannot be opened for writing. A missing file is never refused.
bool replacementTargetRefused(const fs::path& target);
// Gives the file behind `target`'s links the content writeContent writes,
// only once complete (velkWriteNewContent: replaced, or written in place).
// Fails with `openFailure` when the file is refused or cannot be written,
// with `writeFailure` when writing breaks; an exception of writeContent
// passes. The file stays as it was in each case.
void replaceFileSafely(const fs::path& target, const std::function<void(std::ostream&)>& writeContent,
                       const std::string& openFailure, const std::string& writeFailure);

// ---- data sheets and item rows -------------------------------------------

struct SheetSpec {
    std::string name;
    std::string topic;
    std::string dataTypes;
    std::string wiring;
    bool groupByStat = false;
    std::string frontType;
};

struct ParsedKey {
    std::string phase;
    std::string statBlock;
    std::string metric;
};

const std::vector<SheetSpec>& sheetSpecs();
bool sheetSelectedForFrontType(const SheetSpec& spec, const std::string& frontType);
std::vector<OutItem> buildItemsForSheet(const ValueMetaMap& metas, const SheetSpec& spec,
                                        const MeasuredValues& values);
// The sheet's items with no measured values yet, sorted.
std::vector<OutItem> buildSortedItemRows(const ValueMetaMap& metas, const SheetSpec& spec);
void fillMeasuredValues(std::vector<OutItem>& items, const MeasuredValues& values);
void sortOutItems(std::vector<OutItem>& items);
ParsedKey parseForSort(const std::string& key);
std::map<std::string, int> phaseRank();
bool parseKeyRange(const std::string& key, int32_t& start, int32_t& end);
std::string replaceKeyRange(const std::string& key, int64_t start, int64_t end);

// ---- result workbook writer ----------------------------------------------

struct SheetStats {
    std::string name;
    int32_t normal = 0;
    int32_t abnormal = 0;
    int32_t missing = 0;
};

struct OriginData;
// sheetItems, when given, keeps the sheets' item rows from one stage of a
// conversion to the next; the model (metas) must stay the same.
void writeExcelWorkbook(const fs::path& outputPath, const std::vector<std::string>& statBlocks,
                        const ValueMetaMap& metas, const std::map<std::string, JsonDataBucket>& jsonData,
                        OriginData* origin, const std::string& frontType, SheetItemRows* sheetItems = nullptr);
std::string htmlEscape(const std::string& text);
std::string cellAttrs(const std::string& styleId, const std::string& extra);
std::vector<std::string> splitCommaValues(std::string_view text);
const std::vector<std::string>& originHeaderDisplayKeys();

// ---- JSON data files -----------------------------------------------------

Json readJsonDataFile(const fs::path& path);
std::vector<Json> parseJsonRoots(const std::string& text);
// The roots of text from `pos` on, each parsed and handed to `each` before the
// next is parsed; fails as parseJsonRoots does, once it meets the fault.
void parseJsonRootsOneByOne(const std::string& text, size_t pos, const std::function<void(Json&)>& each);
std::string ltrimBOM(const std::string& text);
void collectDataTypedJsonRoots(const Json& json, std::vector<const Json*>& list);
void flattenJson(const Json& json, const std::string& prefix,
                 std::vector<std::pair<std::string, std::string>>& pairs);
std::string toStr(const Json& json);
std::vector<std::pair<std::string, std::string>> mergeSequences(
    const std::vector<std::pair<std::string, std::string>>& pairs,
    const std::unordered_set<std::string>& metaNames);
std::string dataTypeBucketKey(const std::string& dataTypeText);
void applyJsonDataToWorkbook(WorkbookContext& context, const Json& json, const fs::path& outputPath);
// applyJsonDataToWorkbook without its workbook: the values of the file's records into their buckets.
void fillJsonDataBuckets(WorkbookContext& context, const Json& json);

// ---- origin reports, matching and comparison -----------------------------

constexpr int32_t kNoBound = std::numeric_limits<int32_t>::min();

struct OriginMatch {
    std::string key;
    std::string value;
    std::string reportName;
    int32_t group = -1;
    int32_t rangeStart = kNoBound;
    int32_t rangeEnd = kNoBound;
    std::vector<int32_t> indices;
};

struct RowComparison {
    std::string style;
    OriginMatch match;
    bool matched = false;
    std::vector<std::string> originValues;
    int32_t pickIndex = -1;
    std::string originField;
};

const std::vector<std::string>& originHeaderKeys();
void addOriginFileToContext(WorkbookContext& context, const fs::path& path, int32_t originIndex);
// How many origin report roots this process has parsed, in every thread.
uint64_t originRootsParsed();
// Raised by loadOriginFile once it was asked to stop.
struct OriginLoadStopped {};
// addOriginFileToContext (or, with `whole`, addWholeOriginFileToContext)
// that, once `stop` is set, stops within a root with OriginLoadStopped and
// leaves the context as it was before the file.
void loadOriginFile(WorkbookContext& context, const fs::path& path, int32_t originIndex,
                    const std::atomic<bool>* stop, bool whole);
// The same, except that a file it fails on adds nothing: every root is
// checked before any is taken.
void addWholeOriginFileToContext(WorkbookContext& context, const fs::path& path, int32_t originIndex);
// `used` is the set of use marks to read and fill; null means origin->used.
OriginMatch matchOrigin(OriginData* origin, const std::string& DO, const std::string& DA,
                        const std::string& phase, const std::string& wiring, int32_t lo, int32_t hi,
                        UseMarks* used = nullptr);
RowComparison compareItemRow(OriginData* origin, const OutItem& item, const std::string& key,
                             const std::vector<std::string>& jsonValues);
bool parseNumberValue(const std::string& text, double& number);
std::string fixedSixNumber(double number);
std::string compareValueKey(const std::string& text);
bool valuesEqualForCompare(const std::vector<std::string>& a, const std::vector<std::string>& b, int64_t start);
std::vector<std::string> roundOriginValuesForDisplay(const std::vector<std::string>& values);
int32_t displayIndexForOriginIndex(const std::vector<int32_t>& indices, int64_t index);
std::string jsonScalarForOutput(const Json& json);

// ---- shared number rules --------------------------------------------------

// Which six-decimal text serves where:
// - fixedSixDecimals (number_rules.cpp): the rounding to six places, in the
//   classic locale, that the others use.
// - fixedTrimmedNumber (json_data.cpp): a JSON data file's fractional number
//   as its value cells show it, trailing zeros and point dropped.
// - fixedSixNumber (origin_match.cpp): fixedSixDecimals with "-0.000000"
//   written as "0.000000", for a number read from a text.
// - sixDecimalNumberText (origin_match.cpp): a text that reads as a number
//   in six decimals: a plain decimal straight off its digits
//   (plainDecimalSixText), any other number through fixedSixNumber. It
//   gives what origin and measured values are compared by (compareValueKey:
//   that text, else the trimmed text in lower case) and the origin values as
//   the sheets show them (roundOriginValuesForDisplay: that text, else the
//   trimmed text).

// A standard string-to-int read (leading blanks, sign, digits up to the first
// non-digit) that fails with "stoi" when nothing is read or the value leaves
// the 32-bit range.
int32_t stoiLike(const std::string& text);
// Fixed-point text with six decimals in the classic locale ("." as the point, no grouping).
std::string fixedSixDecimals(double number);
// A computed sum back into 32 bits, failing with "stoi" when it does not fit.
int32_t checkedInt32(int64_t value);
