/*
 * ExceptRecorder.h: a test helper that collects error reports instead of ending the process.
 *
 *     ExceptRecorder recorder;           // installs its action with ExceptOnGlobal
 *     BufferCreate(...);                 // a failing call reports and returns
 *     ASSERT_EQ(recorder.reports().size(), 1u);
 *     EXPECT_EQ(recorder.reports()[0].code, "MA");
 *
 * While a recorder lives, every report that reaches the global action is copied (module, code,
 * the three message pieces, level) into reports() and the reporting call goes on. Actions
 * registered with ExceptOnModule or ExceptOnCode still take precedence. The recorder starts and
 * ends with ExceptReset (flag lowered, chain moved to the free list), so a test sees only its own
 * reports; on leaving scope it restores the global action that was in force before it.
 * Recorders nest: the innermost one records.
 */
#ifndef SELTO_TESTS_EXCEPTRECORDER_H
#define SELTO_TESTS_EXCEPTRECORDER_H

#include <string>
#include <vector>

#include "Except.h"

struct ExceptReport {
    std::string module;
    std::string code;
    std::string messBegin;
    std::string messParam;
    std::string messEnd;
    int level = 0;
};

class ExceptRecorder {
  public:
    ExceptRecorder() : previousAction_(ExceptActionGlobal), previousRecorder_(active_) {
        ExceptReset();
        active_ = this;
        ExceptOnGlobal(&ExceptRecorder::record);
    }
    ~ExceptRecorder() {
        ExceptReset();
        active_ = previousRecorder_;
        ExceptOnGlobal(previousAction_);
    }
    ExceptRecorder(const ExceptRecorder &) = delete;
    ExceptRecorder &operator=(const ExceptRecorder &) = delete;

    const std::vector<ExceptReport> &reports() const { return reports_; }
    void clear() { reports_.clear(); }

  private:
    static std::string text(const char *s) { return s != nullptr ? s : ""; }
    static void record(Exception *d1) {
        if (active_ != nullptr) {
            active_->reports_.push_back({text(d1->module), text(d1->code), text(d1->messBegin),
                                         text(d1->messParam), text(d1->messEnd), d1->level});
        }
    }

    ExceptAction previousAction_;
    ExceptRecorder *previousRecorder_;
    std::vector<ExceptReport> reports_;
    static inline ExceptRecorder *active_ = nullptr;
};

#endif
