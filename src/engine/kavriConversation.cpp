/*
 * kavriConversation.cpp: one conversation's state over a shared memory. The record has a single
 * last sentence, the one learning follows; each step of a conversation lends the conversation's
 * own to the record for the step's duration and takes it back afterwards, so any number of
 * conversations learn from one memory without seeing each other's last sentences.
 */
#include <cstdlib>
#include <cstring>

#include "kavriPrivate.h"

/* ==== Private helpers ======================================================================= */

namespace {

constexpr const char *KavriDefaultPerson = "User";

/* The conversation's last sentence in the record while the object lives; the record's own comes
 * back afterwards. */
class KavriLentSentence {
  public:
    KavriLentSentence(Kavri *kavri, KavriConversation *conversation)
        : kavri_(kavri), conversation_(conversation), recordOwn_(kavri->lastSentence) {
        kavri_->lastSentence = conversation_->lastSentence;
        conversation_->lastSentence = nullptr;
    }
    ~KavriLentSentence() {
        conversation_->lastSentence = kavri_->lastSentence;
        kavri_->lastSentence = recordOwn_;
    }
    KavriLentSentence(const KavriLentSentence &) = delete;
    KavriLentSentence &operator=(const KavriLentSentence &) = delete;

  private:
    Kavri *kavri_;
    KavriConversation *conversation_;
    char *recordOwn_;
};

/* A heap copy of the answer `reply` (as KavriGetSentence gives it) as the console shows it. */
char *KavriShownCopy(const char *reply) {
    return KavriCopy(KavriShownForm(reply).c_str());
}

} // namespace

/* ==== Operations ============================================================================ */

KavriConversation *KavriConversationCreate(const char *person) {
    auto *conversation = new KavriConversation;
    conversation->person = KavriCopy(person != nullptr ? person : KavriDefaultPerson);
    return conversation;
}

void KavriConversationFree(KavriConversation *conversation) {
    if (conversation == nullptr) {
        return;
    }
    free(conversation->person);
    free(conversation->lastSentence);
    delete conversation;
}

const char *KavriConversationPerson(const KavriConversation *conversation) {
    KavriAssert(conversation != nullptr);
    return conversation->person;
}

void KavriConversationSetPerson(KavriConversation *conversation, const char *person) {
    KavriAssert(conversation != nullptr);
    const char *name = person != nullptr ? person : KavriDefaultPerson;
    if (conversation->person != nullptr && strcmp(conversation->person, name) == 0) {
        return; // the console names the person with every line: no copy per line
    }
    char *copy = KavriCopy(name);
    free(conversation->person);
    conversation->person = copy;
}

const char *KavriConversationLastSentence(const KavriConversation *conversation) {
    KavriAssert(conversation != nullptr);
    return conversation->lastSentence;
}

int KavriConversationTaught(const KavriConversation *conversation) {
    KavriAssert(conversation != nullptr);
    return conversation->taught ? 1 : 0;
}

char *KavriConversationMessage(Kavri *kavri, KavriConversation *conversation, const char *text,
                               unsigned long long seed, int *taught) {
    KavriAssert(kavri != nullptr && conversation != nullptr && text != nullptr);
    char *reply = nullptr;
    {
        const KavriLentSentence lent(kavri, conversation);
        KavriAddEntry(kavri, text, conversation->person, nullptr);
        const char *learned = kavri->lastSentence;
        reply = KavriGetSentenceSeeded(kavri, text, conversation->person, seed);
        // An answer becomes the last sentence as a new string: the same one means none was drawn.
        conversation->taught = kavri->lastSentence == learned;
        conversation->lastAnswer.Remember(kavri, text, conversation->person, reply);
    }
    if (taught != nullptr) {
        *taught = conversation->taught ? 1 : 0;
    }
    char *shown = KavriShownCopy(reply);
    free(reply);
    return shown;
}

void KavriConversationLearn(Kavri *kavri, KavriConversation *conversation, const char *text) {
    KavriAssert(kavri != nullptr && conversation != nullptr && text != nullptr);
    const KavriLentSentence lent(kavri, conversation);
    KavriAddEntry(kavri, text, conversation->person, nullptr);
    conversation->lastAnswer.Clear();
    conversation->taught = false;
}

char *KavriConversationForget(Kavri *kavri, KavriConversation *conversation) {
    KavriAssert(kavri != nullptr && conversation != nullptr);
    char *forgotten = nullptr;
    {
        const KavriLentSentence lent(kavri, conversation);
        forgotten = conversation->lastAnswer.Forget(kavri);
    }
    if (forgotten == nullptr) {
        return nullptr;
    }
    // As after no reply: the next line is learned as the answer to the sentence again.
    conversation->taught = true;
    char *shown = KavriShownCopy(forgotten);
    free(forgotten);
    return shown;
}
