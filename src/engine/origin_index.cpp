// The flat record index and the use marks of origin matching.
#include <algorithm>

#include "engine.h"

namespace {

bool entryBefore(const RecordIndex::Entry& a, const RecordIndex::Entry& b) {
    // Position breaks ties, so entries of one hash stay in record order, on which matchExact
    // relies to take the earliest unused record.
    return a.hash != b.hash ? a.hash < b.hash : a.pos < b.pos;
}

bool sameEntry(const RecordIndex::Entry& a, const RecordIndex::Entry& b) { return a.hash == b.hash && a.pos == b.pos; }

}  // namespace

void RecordIndex::settle() {
    if (settled()) return;
    // Entries before settled_ are already in order, so just the new tail is sorted before the two
    // runs are merged.
    const auto added = entries_.begin() + static_cast<std::ptrdiff_t>(settled_);
    std::sort(added, entries_.end(), entryBefore);
    std::inplace_merge(entries_.begin(), added, entries_.end(), entryBefore);
    entries_.erase(std::unique(entries_.begin(), entries_.end(), sameEntry), entries_.end());
    settled_ = entries_.size();
}

void RecordIndex::truncate(size_t count) {
    if (count >= entries_.size()) return;
    entries_.resize(count);
    // The cut removes the newest entries only if settle() has not reordered them since `count` was
    // taken.
    settled_ = std::min(settled_, count);
}

RecordIndex::Range RecordIndex::find(uint64_t hash) const {
    const Entry* begin = entries_.data();
    // Entries added since the last settle() lie past this end and are not found.
    const Entry* end = begin + settled_;
    const Entry* first =
        std::lower_bound(begin, end, hash, [](const Entry& entry, uint64_t wanted) { return entry.hash < wanted; });
    const Entry* last = first;
    while (last != end && last->hash == hash) ++last;
    return Range(first, last);
}

void UseMarks::insert(size_t pos) {
    if (pos >= marks_.size()) marks_.resize(pos + 1, 0);
    // Marking a position twice counts once, so taken_ stays the exact size positions() reserves.
    if (marks_[pos] == 0) ++taken_;
    marks_[pos] = 1;
}

void UseMarks::clear() {
    marks_.clear();
    taken_ = 0;
}

std::vector<size_t> UseMarks::positions() const {
    std::vector<size_t> taken;
    taken.reserve(taken_);
    for (size_t pos = 0; pos < marks_.size(); ++pos) {
        if (marks_[pos] != 0) taken.push_back(pos);
    }
    return taken;
}

// FNV-1a, the same on every platform.
uint64_t keyHash(const std::string& key) {
    uint64_t hash = 14695981039346656037ULL;
    for (const char c : key) {
        // The cast keeps bytes above 127 from being sign-extended where char is signed, which
        // would change the hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

std::vector<size_t> recordsWithKey(OriginData& origin, const std::string& key) {
    origin.keyIndex.settle();
    std::vector<size_t> found;
    const RecordIndex::Range candidates = origin.keyIndex.find(keyHash(key));
    for (const RecordIndex::Entry* entry = candidates.first; entry != candidates.second; ++entry) {
        // Different keys can share a hash, so the key itself decides.
        if (origin.store.recordKey(entry->pos) == key) found.push_back(entry->pos);
    }
    return found;
}
