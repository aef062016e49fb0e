/*
 * Except.cpp: error records, the default action and the registered actions.
 *
 * A report takes a record from the free list (or the heap), makes it the newest of the chain,
 * raises the flag and runs exactly one action, looked up in this order: the one registered under
 * "module/code", the one registered under "module", the global action. The unit reports nothing
 * about itself: when it cannot get memory for a record it stops the process with a message.
 */
#include "Except.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "Buffer.h"
#include "SeltoKernelPrivate.h"
#include "StrSearch.h"

/* ==== State ================================================================================= */

Exception *ExceptLast = nullptr;
Exception *ExceptFreeList = nullptr;
int ExceptFlagHasBeenSet = 0;
ExceptAction ExceptActionGlobal = ExceptImplicitAction;
const char *ExceptionCommand = nullptr;
StrSearchTable *ExceptTableProc = nullptr;

namespace {

int ExceptFirstCall = 1;
/* Scratch buffer of ExceptSetError5 for composing its lookup key. */
Buffer *internalBuffer = nullptr;

/* ==== Private helpers ======================================================================= */

/* Null message pieces print and compare as empty text. */
const char *ExceptText(const char *s) {
    return s != nullptr ? s : "";
}

void ExceptInitIfFirst() {
    if (ExceptFirstCall == 1) {
        ExceptInit();
    }
}

/* The registration table keeps actions in its pointer-sized value slot. */
char *ExceptActionToValue(ExceptAction f) {
    return reinterpret_cast<char *>(f);
}
ExceptAction ExceptValueToAction(char *value) {
    return reinterpret_cast<ExceptAction>(value);
}

/* The key buffers, created on first use: the buffer module's shared scratch buffer for
 * ExceptSetError and the registrations, a buffer of its own for ExceptSetError5. */
Buffer *ExceptSharedKeyBuffer() {
    if (BufferBuffer == nullptr) {
        BufferInit();
    }
    return BufferBuffer;
}
Buffer *ExceptOwnKeyBuffer() {
    if (internalBuffer == nullptr) {
        internalBuffer = BufferCreate(16, 16);
    }
    return internalBuffer;
}

/* Compose "module/code" in keyBuffer; null if the buffer could not be filled. */
const char *ExceptComposeKey(Buffer *keyBuffer, const char *module, const char *code) {
    if (keyBuffer == nullptr || BufferStrcpy(keyBuffer, ExceptText(module)) == nullptr ||
        BufferStrcat(keyBuffer, "/") == nullptr ||
        BufferStrcat(keyBuffer, ExceptText(code)) == nullptr) {
        return nullptr;
    }
    return keyBuffer->buf;
}

/* The action registered for module and code, else for the module, else the global action. The
 * composed key is looked up in place, so no copy of it is made or kept. */
ExceptAction ExceptFindAction(Buffer *keyBuffer, const char *module, const char *code) {
    const char *key = ExceptComposeKey(keyBuffer, module, code);
    if (key != nullptr) {
        if (ExceptAction f = ExceptValueToAction(StrSearch(ExceptTableProc, key))) {
            return f;
        }
    }
    if (ExceptAction f = ExceptValueToAction(StrSearch(ExceptTableProc, ExceptText(module)))) {
        return f;
    }
    return ExceptActionGlobal != nullptr ? ExceptActionGlobal : ExceptImplicitAction;
}

/* The report proper, once the unit is initialised: record, flag, then the one action. */
void ExceptRaise(Buffer *(*keyBuffer)(), const char *module, const char *code,
                 const char *messBegin, const char *messParam, const char *messEnd, int level) {
    Exception *d1 = ExceptionCreate(module, code, messBegin, messParam, messEnd, level);
    ExceptFlagHasBeenSet = 1;
    ExceptFindAction(keyBuffer(), module, code)(d1);
}

} // namespace

/* ==== Reporting ============================================================================= */

void ExceptSetError(const char *module, const char *code, const char *messBegin,
                    const char *messParam, const char *messEnd, int level) {
    ExceptInitIfFirst();
    ExceptRaise(ExceptSharedKeyBuffer, module, code, messBegin, messParam, messEnd, level);
}

void ExceptSetError5(const char *module, const char *code, const char *mes1, const char *mes2,
                     const char *mes3, const char * /*mes4*/, const char * /*mes5*/, int level) {
    ExceptInitIfFirst();
    ExceptRaise(ExceptOwnKeyBuffer, module, code, mes1, mes2, mes3, level);
}

Exception *ExceptionCreate(const char *module, const char *code, const char *messBegin,
                           const char *messParam, const char *messEnd, int level) {
    Exception *d1 = ExceptFreeList;
    if (d1 != nullptr) {
        ExceptFreeList = d1->prev;
    } else {
        d1 = static_cast<Exception *>(std::malloc(sizeof(Exception)));
        if (d1 == nullptr) {
            SeltoOutOfMemory("Except");
        }
    }
    d1->module = module;
    d1->code = code;
    d1->messBegin = messBegin;
    d1->messEnd = messEnd;
    d1->messParam = messParam;
    d1->level = level;
    d1->prev = ExceptLast;
    ExceptLast = d1;
    return d1;
}

Exception *ExceptionCreate5(const char *module, const char *code, const char *mes1,
                            const char *mes2, const char *mes3, const char * /*mes4*/,
                            const char * /*mes5*/, int level) {
    return ExceptionCreate(module, code, mes1, mes2, mes3, level);
}

void ExceptImplicitAction(Exception *d1) {
    assert(d1 != nullptr);
    if (d1->level == 0) {
        return;
    }
    if (ExceptionCommand != nullptr) {
        std::fprintf(stderr, "\n*** %s (%s): %s : %s %s %s \n", ExceptionCommand,
                     ExceptText(d1->module), ExceptText(d1->code), ExceptText(d1->messBegin),
                     ExceptText(d1->messParam), ExceptText(d1->messEnd));
    } else {
        std::fprintf(stderr, "\n*** %s: %s : %s %s %s \n", ExceptText(d1->module),
                     ExceptText(d1->code), ExceptText(d1->messBegin), ExceptText(d1->messParam),
                     ExceptText(d1->messEnd));
    }
    std::exit(1);
}

/* ==== Actions =============================================================================== */

void ExceptOnGlobal(ExceptAction f1) {
    ExceptInitIfFirst();
    ExceptActionGlobal = f1;
}

void ExceptResetGlobal(void) {
    ExceptActionGlobal = ExceptImplicitAction;
}

void ExceptOnModule(const char *m1, ExceptAction f1) {
    ExceptInitIfFirst();
    if (m1 == nullptr) {
        return;
    }
    /* The table does not write through its keys; the module name is kept as given. */
    StrSearchPut(ExceptTableProc, const_cast<char *>(m1), ExceptActionToValue(f1));
}

void ExceptOnCode(const char *m1, const char *c1, ExceptAction f1) {
    ExceptInitIfFirst();
    if (ExceptComposeKey(ExceptSharedKeyBuffer(), m1, c1) == nullptr) {
        return;
    }
    char *key = BufferSave(BufferBuffer);
    if (key == nullptr) {
        return;
    }
    const int entriesBefore = ExceptTableProc->numberOfElements;
    StrSearchPut(ExceptTableProc, key, ExceptActionToValue(f1));
    if (ExceptTableProc->numberOfElements == entriesBefore) {
        /* The key stored first stays in the table; this copy is not kept. */
        std::free(key);
    }
}

/* ==== Chain and free list =================================================================== */

void ExceptInit(void) {
    ExceptFirstCall = 0;
    ExceptActionGlobal = ExceptImplicitAction;
    ExceptLast = nullptr;
    ExceptFreeList = nullptr;
    ExceptTableProc = StrSearchTableCreate(20, 20);
}

int ExceptHasBeenSet(void) {
    return ExceptFlagHasBeenSet;
}

void ExceptReset(void) {
    ExceptFlagHasBeenSet = 0;
    if (ExceptLast == nullptr) {
        return;
    }
    if (ExceptFreeList == nullptr) {
        ExceptFreeList = ExceptLast;
    } else {
        Exception *lastFree = ExceptFreeList;
        while (lastFree->prev != nullptr) {
            lastFree = lastFree->prev;
        }
        lastFree->prev = ExceptLast;
    }
    ExceptLast = nullptr;
}

void ExceptGarbage(void) {
    while (ExceptFreeList != nullptr) {
        Exception *next = ExceptFreeList->prev;
        std::free(ExceptFreeList);
        ExceptFreeList = next;
    }
}

void ExceptPrint(void) {
    for (const Exception *d1 = ExceptLast; d1 != nullptr; d1 = d1->prev) {
        std::fprintf(stderr, "\n*** %s : %s : %s %s %s \n", ExceptText(d1->module),
                     ExceptText(d1->code), ExceptText(d1->messBegin), ExceptText(d1->messParam),
                     ExceptText(d1->messEnd));
    }
}
