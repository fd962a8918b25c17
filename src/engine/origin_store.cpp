// The compact store of origin report roots, headers and records.
#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "engine.h"

namespace {

// Blocks double in size from 4096 bytes up to 1 MiB (4096, 8192, 16384 and so on). A text that
// does not fit the planned size gets a block reserved for its own length instead.
constexpr size_t kFirstBlockBytes = 4096;
constexpr size_t kLargestBlockBytes = size_t{1} << 20;
// The length word of a report name that is the file name.
constexpr uint32_t kFileNameText = std::numeric_limits<uint32_t>::max();

// The length goes in as the raw bytes of the machine's own integer, without alignment. It
// therefore has to be read back by lengthAt, whose memcpy works from any address in the packed
// text.
void appendLength(std::string& packed, uint32_t length) {
    char bytes[sizeof length];
    std::memcpy(bytes, &length, sizeof length);
    packed.append(bytes, sizeof length);
}

uint32_t lengthAt(const char* place) {
    uint32_t length = 0;
    std::memcpy(&length, place, sizeof length);
    return length;
}

// The largest 32-bit value is refused along with anything above it, because rootText would take a
// text of that length for the file name marker.
uint32_t checkedLength(size_t size) {
    if (size >= kFileNameText) throw std::length_error("origin text too long");
    return static_cast<uint32_t>(size);
}

}  // namespace

// Both texts are put back to back in one block, so a single place is enough to find them. A block
// is never appended to beyond its reserved capacity, so its earlier bytes stay where they are.
TextBlocks::Place TextBlocks::add(std::string_view first, std::string_view second) {
    const size_t size = first.size() + second.size();
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < size) {
        size_t bytes = blocks_.empty() ? kFirstBlockBytes : std::min(kLargestBlockBytes, blocks_.back().capacity() * 2);
        if (bytes < size) bytes = size;
        if (blocks_.size() >= std::numeric_limits<uint32_t>::max()) throw std::length_error("origin texts too many");
        blocks_.emplace_back();
        try {
            blocks_.back().reserve(bytes);
        } catch (...) {
            // An empty block left at the back would have only a tiny capacity, and the size of the
            // next one would be worked out from it.
            blocks_.pop_back();
            throw;
        }
    }
    std::string& block = blocks_.back();
    // The place is taken before the appends, while the block's size is still the offset at which
    // the new text will begin.
    const Place place{static_cast<uint32_t>(blocks_.size() - 1), checkedLength(block.size())};
    block.append(first);
    block.append(second);
    return place;
}

// Roots and records refer to the file begun last, so this has to be called before addRoot and
// addRecord.
void OriginStore::beginFile(const std::string& fileName, int32_t originIndex) {
    if (files_.size() >= std::numeric_limits<uint32_t>::max()) throw std::length_error("origin files too many");
    files_.push_back(File{fileName, originIndex});
}

// Packs the name and then the items, each behind its length word: name "ab" with items "x" and ""
// takes 4+2, 4+1 and 4 bytes, 15 in all. A null name is written as the marker word alone, so even
// roots of different files can share one packed text while each still gets its own file name.
void OriginStore::addRoot(const std::string* reportName, const std::vector<std::string>& items) {
    std::string packed;
    appendLength(packed, reportName ? checkedLength(reportName->size()) : kFileNameText);
    if (reportName) packed += *reportName;
    for (const std::string& item : items) {
        appendLength(packed, checkedLength(item.size()));
        packed += item;
    }
    // Roots alike (empty ones above all) share the texts of the one before.
    if (!haveLastRoot_ || packed != lastRootTexts_) {
        // The remembered texts change only after the add has succeeded, so a throw leaves them
        // matching the old place.
        lastRootPlace_ = texts_.add(packed);
        lastRootTexts_ = std::move(packed);
        haveLastRoot_ = true;
    }
    roots_.push_back(Root{lastRootPlace_, static_cast<uint32_t>(files_.size() - 1)});
}

// Ties the record to the root added last, so there must be one already. Both lengths are checked
// before any byte is stored.
void OriginStore::addRecord(std::string_view key, std::string_view value) {
    const uint32_t keyLength = checkedLength(key.size());
    const uint32_t valueLength = checkedLength(value.size());
    const TextBlocks::Place place = texts_.add(key, value);
    records_.push_back(
        Record{place, keyLength, valueLength, static_cast<uint32_t>(roots_.size() - 1), files_.back().originIndex});
}

// Takes the store back to an earlier mark, whose counts must not exceed the present ones.
void OriginStore::truncate(const Mark& mark) {
    while (records_.size() > mark.records) records_.pop_back();
    while (roots_.size() > mark.roots) roots_.pop_back();
    files_.resize(mark.files);
    haveLastRoot_ = false;  // its texts may belong to a dropped root; the texts' bytes stay unused
}

// Index 0 is the report name and index i + 1 is item i. The texts can only be reached by walking
// over the length words: with name "ab" and item "x", index 1 skips 4+2 bytes, reads the length at
// 6 and finds the text at 10. The walk has no end mark, so the index must be one that addRoot
// packed.
std::string_view OriginStore::rootText(const Root& root, size_t index) const {
    const char* place = texts_.at(root.texts);
    for (size_t i = 0; i < index; ++i) {
        const uint32_t length = lengthAt(place);
        // The marker word has no text behind it, so only the word itself is stepped over.
        place += sizeof length + (length == kFileNameText ? 0 : length);
    }
    const uint32_t length = lengthAt(place);
    if (length == kFileNameText) return files_[root.file].fileName;
    return std::string_view(place + sizeof length, length);
}

std::string_view OriginStore::reportNameOf(const Root& root) const { return rootText(root, 0); }

// The value starts where the key ends, as addRecord stored them in one piece.
OriginRecord OriginStore::record(size_t pos) const {
    const Record& record = records_[pos];
    const char* text = texts_.at(record.texts);
    const Root& root = roots_[record.root];
    return OriginRecord{std::string_view(text, record.keyLength),
                        std::string_view(text + record.keyLength, record.valueLength), reportNameOf(root),
                        record.originIndex};
}

std::string_view OriginStore::recordKey(size_t pos) const {
    const Record& record = records_[pos];
    return std::string_view(texts_.at(record.texts), record.keyLength);
}

// A report name that is present but empty gives way to the file name here, whereas an absent one
// has already been resolved by rootText.
std::string_view OriginStore::headerName(size_t pos) const {
    const std::string_view name = reportNameOf(roots_[pos]);
    return name.empty() ? std::string_view(headerFileName(pos)) : name;
}

std::string_view OriginStore::headerItemValue(size_t pos, size_t item) const {
    return rootText(roots_[pos], item + 1);
}

// Copies the texts into strings of its own. Items are paired with the header keys by position, so
// the root must hold at least as many items as there are keys, in the same order.
OriginHeader OriginStore::header(size_t pos) const {
    OriginHeader header;
    header.name = std::string(headerName(pos));
    header.fileName = headerFileName(pos);
    header.originIndex = headerOriginIndex(pos);
    const std::vector<std::string>& keys = originHeaderKeys();
    for (size_t i = 0; i < keys.size(); ++i) header.items.push_back(HeaderItem{keys[i], std::string(headerItemValue(pos, i))});
    return header;
}
