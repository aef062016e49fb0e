/*
 * kavriKeyMap.h: the hash map from key strings to a word-sized datum that the engine's learning
 * looks its sentences up in (kavriLearnIndex.cpp, kavriLearnedLists.cpp).
 */
#ifndef KAVRI_KAVRI_KEY_MAP_H
#define KAVRI_KAVRI_KEY_MAP_H

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

/*
 * A set of key strings (not owned) with a word-sized datum each: open addressing, linear probing,
 * at most half full, the hash kept in the slot so that a probe reads a key only when the hashes
 * agree. Learning a 1,000,000-line corpus spent 14% of its time in std::unordered_map's lookups
 * (a bucket, a node, then the key: three cache misses); here a lookup costs the slot and the key.
 * Insert and Reserve may throw std::bad_alloc, which leaves the map as it was.
 */
class KavriKeyMap {
  public:
    /* The datum of `key`, or null when it is absent; *stored, when asked for, is then the key
     * string that was inserted. */
    intptr_t *Find(const char *key, const char **stored = nullptr) {
        if (slots_.empty()) {
            return nullptr;
        }
        const uint64_t hash = Hash(key);
        for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
            Slot &slot = slots_[at];
            if (slot.key == nullptr) {
                return nullptr;
            }
            if (slot.hash == hash && strcmp(slot.key, key) == 0) {
                if (stored != nullptr) {
                    *stored = slot.key;
                }
                return &slot.datum;
            }
        }
    }
    /* Adds `key` with `datum` unless it is there already (the first one stays). */
    void Insert(const char *key, intptr_t datum) {
        if ((count_ + 1) * 2 > slots_.size()) {
            Grow(slots_.empty() ? 64 : slots_.size() * 2);
        }
        const uint64_t hash = Hash(key);
        for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
            Slot &slot = slots_[at];
            if (slot.key == nullptr) {
                slot = {key, datum, hash};
                count_++;
                return;
            }
            if (slot.hash == hash && strcmp(slot.key, key) == 0) {
                return;
            }
        }
    }
    /* Room for `count` keys without growing. */
    void Reserve(size_t count) {
        size_t capacity = 64;
        while (capacity < count * 2) {
            capacity *= 2;
        }
        if (capacity > slots_.size()) {
            Grow(capacity);
        }
    }
    void Clear() {
        std::fill(slots_.begin(), slots_.end(), Slot{});
        count_ = 0;
    }
    void Release() {
        slots_ = {};
        mask_ = 0;
        count_ = 0;
    }

  private:
    struct Slot {
        const char *key = nullptr; /* null: a free slot */
        intptr_t datum = 0;
        uint64_t hash = 0;
    };

    /* Eight bytes at a time, after one vectorised strlen; multiply-rotate mixing, then the
     * 64-bit finaliser of MurmurHash3, so that the low bits used as the slot are well mixed. */
    static uint64_t Hash(const char *key) {
        const size_t length = strlen(key);
        uint64_t hash = 0x9e3779b97f4a7c15ull ^ length;
        size_t at = 0;
        for (; at + 8 <= length; at += 8) {
            uint64_t word;
            memcpy(&word, key + at, 8);
            hash = (std::rotl(hash ^ (word * 0x87c37b91114253d5ull), 31)) * 0x4cf5ad432745937full;
        }
        uint64_t rest = 0;
        memcpy(&rest, key + at, length - at);
        hash ^= rest * 0x87c37b91114253d5ull;
        hash ^= hash >> 33;
        hash *= 0xff51afd7ed558ccdull;
        hash ^= hash >> 33;
        hash *= 0xc4ceb9fe1a85ec53ull;
        return hash ^ (hash >> 33);
    }

    void Grow(size_t capacity) {
        std::vector<Slot> slots(capacity);
        const size_t mask = capacity - 1;
        for (const Slot &slot : slots_) {
            if (slot.key != nullptr) {
                size_t at = slot.hash & mask;
                while (slots[at].key != nullptr) {
                    at = (at + 1) & mask;
                }
                slots[at] = slot;
            }
        }
        slots_.swap(slots);
        mask_ = mask;
    }

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t count_ = 0;
};

#endif
