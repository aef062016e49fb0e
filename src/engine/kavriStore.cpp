/*
 * kavriStore.cpp: a memory with its lock, its open conversations and its journal.
 */
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "kavriPrivate.h"

/* ==== Types ================================================================================= */

struct KavriStoreStruct {
    KavriLock *lock = nullptr;
    Kavri *memory = nullptr;
    std::string memoryPath;
    std::map<std::string, KavriConversation *> conversations;
    bool changed = false;
};

/* ==== Private helpers ======================================================================= */

namespace {

void KavriStoreError(char **error, const std::string &message) {
    if (error != nullptr) {
        *error = KavriCopy(message.c_str());
    }
}

KavriConversation *KavriStoreFind(KavriStore *store, const char *id) {
    const auto found = store->conversations.find(id);
    return found == store->conversations.end() ? nullptr : found->second;
}

KavriConversation *KavriStoreMake(KavriStore *store, const char *id, const char *person) {
    KavriConversation *conversation = KavriStoreFind(store, id);
    if (conversation == nullptr) {
        conversation = KavriConversationCreate(person);
        store->conversations.emplace(id, conversation);
    } else if (person != nullptr) {
        KavriConversationSetPerson(conversation, person);
    }
    return conversation;
}

} // namespace

/* ==== Operations ============================================================================ */

int KavriConversationIdValid(const char *id) {
    if (id == nullptr) {
        return 0;
    }
    const size_t length = strlen(id);
    if (length == 0 || length > 64) {
        return 0;
    }
    for (size_t index = 0; index < length; ++index) {
        const unsigned char byte = static_cast<unsigned char>(id[index]);
        if (!((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
              (byte >= '0' && byte <= '9') || byte == '_' || byte == '.' || byte == '-')) {
            return 0;
        }
    }
    return 1;
}

KavriStore *KavriStoreOpen(const char *memoryPath, const KavriStoreOptions *options, char **error) {
    (void)options;
    if (error != nullptr) {
        *error = nullptr;
    }
    const char *path = memoryPath != nullptr ? memoryPath : KavriDefaultFile;
    KavriLock *lock = KavriLockAcquire(path, error);
    if (lock == nullptr) {
        return nullptr;
    }
    Kavri *memory = KavriOpen(path, 0, error);
    if (memory == nullptr) {
        KavriLockRelease(lock);
        return nullptr;
    }
    auto *store = new KavriStore;
    store->lock = lock;
    store->memory = memory;
    store->memoryPath = path;
    return store;
}

Kavri *KavriStoreMemory(KavriStore *store) {
    KavriAssert(store != nullptr);
    return store->memory;
}

char *KavriStoreMessage(KavriStore *store, const char *id, const char *person, const char *text,
                        unsigned long long seed, int *taught, char **error) {
    KavriAssert(store != nullptr && id != nullptr && text != nullptr);
    (void)error;
    store->changed = true;
    return KavriConversationMessage(store->memory, KavriStoreMake(store, id, person), text, seed,
                                    taught);
}

int KavriStoreLearn(KavriStore *store, const char *id, const char *person, const char *text,
                    char **error) {
    KavriAssert(store != nullptr && id != nullptr && text != nullptr);
    (void)error;
    store->changed = true;
    KavriConversationLearn(store->memory, KavriStoreMake(store, id, person), text);
    return 0;
}

int KavriStoreForget(KavriStore *store, const char *id, char **forgotten, char **error) {
    KavriAssert(store != nullptr && id != nullptr && forgotten != nullptr);
    (void)error;
    KavriConversation *conversation = KavriStoreFind(store, id);
    *forgotten =
        conversation != nullptr ? KavriConversationForget(store->memory, conversation) : nullptr;
    store->changed = store->changed || *forgotten != nullptr;
    return *forgotten != nullptr ? 1 : 0;
}

int KavriStoreEnd(KavriStore *store, const char *id, char **error) {
    KavriAssert(store != nullptr && id != nullptr);
    (void)error;
    const auto found = store->conversations.find(id);
    if (found != store->conversations.end()) {
        KavriConversationFree(found->second);
        store->conversations.erase(found);
    }
    return 0;
}

const KavriConversation *KavriStoreConversation(const KavriStore *store, const char *id) {
    KavriAssert(store != nullptr && id != nullptr);
    return KavriStoreFind(const_cast<KavriStore *>(store), id);
}

int KavriStoreSync(KavriStore *store, char **error) {
    KavriAssert(store != nullptr);
    (void)error;
    return 0;
}

int KavriStoreCheckpoint(KavriStore *store, char **error) {
    KavriAssert(store != nullptr);
    if (KavriSave(store->memory, store->memoryPath.c_str()) != 0) {
        KavriStoreError(error, store->memoryPath + ": the memory could not be saved");
        return -1;
    }
    store->changed = false;
    return 0;
}

int KavriStoreChanged(const KavriStore *store) {
    KavriAssert(store != nullptr);
    return store->changed ? 1 : 0;
}

long long KavriStoreJournalBytes(const KavriStore *store) {
    KavriAssert(store != nullptr);
    return 0;
}

int KavriStoreConversations(const KavriStore *store) {
    KavriAssert(store != nullptr);
    return static_cast<int>(store->conversations.size());
}

int KavriStoreClose(KavriStore *store, char **error) {
    if (store == nullptr) {
        return 0;
    }
    const int closed = store->changed ? KavriStoreCheckpoint(store, error) : 0;
    for (auto &[id, conversation] : store->conversations) {
        KavriConversationFree(conversation);
    }
    KavriLockRelease(store->lock);
    KavriKill(store->memory);
    delete store;
    return closed;
}
