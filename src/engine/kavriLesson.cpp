/*
 * kavriLesson.cpp: the one reader of lessons, the conversations that kavri reads on its standard
 * input and kavri-mem learns from files: what each line does to the memory and to the lesson's
 * state (who speaks, whether the lesson is silent, the last answer). The programs show what they
 * show around it; the memory a lesson gives is decided here alone.
 */
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kavriPrivate.h"

/* ==== Private helpers ======================================================================= */

namespace {

/* Replaces the heap string *slot by a copy of `text`. */
void KavriLessonReplace(char **slot, const char *text) {
    char *copy = KavriCopy(text);
    free(*slot);
    *slot = copy;
}

} // namespace

/* ==== Operations ============================================================================ */

KavriLessonStep KavriLessonLine(Kavri *kavri, KavriLesson &lesson, const char *entry,
                                char **shown) {
    KavriAssert(kavri != nullptr && entry != nullptr && lesson.person != nullptr);
    if (shown != nullptr) {
        *shown = nullptr;
    }
    if (entry[0] != '@') {
        KavriAddEntry(kavri, entry, lesson.person, lesson.file);
        if (lesson.file != nullptr) {
            lesson.lastAnswer.Clear();
            return KavriLessonStep::Learned;
        }
        char *answer = KavriGetSentence(kavri, entry, lesson.person);
        lesson.lastAnswer.Remember(kavri, entry, lesson.person, answer);
        if (shown != nullptr) {
            *shown = answer;
        } else {
            free(answer);
        }
        return KavriLessonStep::Answered;
    }
    // The commands are told apart by fixed-length prefixes: "@personal x" names "l x".
    const std::string_view rest(entry + 1);
    const size_t length = rest.size() + 1;
    if (rest == "quit") {
        return KavriLessonStep::Quit;
    }
    if (rest == "forget") {
        char *forgotten = lesson.file == nullptr ? lesson.lastAnswer.Forget(kavri) : nullptr;
        if (shown != nullptr) {
            *shown = forgotten;
        } else {
            free(forgotten);
        }
        return KavriLessonStep::Forgot;
    }
    // "@person" and "@file" alone (no character after the word) do nothing.
    if (rest.substr(0, 6) == "person" && length >= 8) {
        KavriLessonReplace(&lesson.person, entry + 8);
        free(lesson.file);
        lesson.file = nullptr;
        return KavriLessonStep::Person;
    }
    if (rest.substr(0, 4) == "file" && length >= 6) {
        KavriLessonReplace(&lesson.file, entry + 6);
        return KavriLessonStep::File;
    }
    return KavriLessonStep::Command;
}
