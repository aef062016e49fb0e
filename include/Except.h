/*
 * Except.h: error records and error actions, the one failure path of the selto library.
 *
 * Every library unit reports a failure with ExceptSetError: the call takes an Exception record,
 * puts it at the head of the chain (ExceptLast), raises ExceptFlagHasBeenSet and runs exactly one
 * action: the one registered for the module and code, else the one registered for the module,
 * else the global action. The default global action, ExceptImplicitAction, writes the report on
 * standard error and ends the process with exit status 1, unless the report's level is 0.
 *
 * Records borrow their strings (they keep the pointers they are given). Used records are moved
 * to a free list by ExceptReset and handed out again by ExceptionCreate; only ExceptGarbage
 * returns them to the heap. All state is process-wide and unguarded: not thread-safe.
 */
#ifndef SELTO_EXCEPT_H
#define SELTO_EXCEPT_H

#include "StrSearch.h"

/* One reported failure. Note the field order: messEnd is stored before messParam, while every
 * operation takes and prints the pieces as messBegin, messParam, messEnd. */
typedef struct Exception_struct {
    const char *module;    /* reporting module, such as "Buffer" */
    const char *code;      /* two-letter code: "MA", "SY", "NF", "NY", "IE" */
    const char *messBegin; /* first piece of the message */
    const char *messEnd;   /* third piece, printed last */
    const char *messParam; /* second piece: the variable part (a file name, a tag name) */
    int level;             /* 0: record only; any other value is fatal under the default action */
    struct Exception_struct *prev; /* on the chain: the older record; on the free list: the next */
} Exception;

/* An action procedure: receives the new record of each report it is chosen for. */
typedef void (*ExceptAction)(Exception *);

/* ==== Process-wide state ==================================================================== */

extern Exception *ExceptLast;           /* newest record of the chain, or null */
extern Exception *ExceptFreeList;       /* records kept for reuse, linked through prev */
extern int ExceptFlagHasBeenSet;        /* 1 once a failure was reported since start or reset */
extern ExceptAction ExceptActionGlobal; /* the global action */
extern const char *ExceptionCommand;    /* shown in the default action's line when not null */
/* Registered actions: key "module" or "module/code", value the action procedure. */
extern StrSearchTable *ExceptTableProc;

/* ==== Reporting ============================================================================= */

/* Report a failure. Returns only if the chosen action returns. The record keeps the string
 * pointers, so they must outlive any later use of the record (ExceptPrint). */
void ExceptSetError(const char *module, const char *code, const char *messBegin,
                    const char *messParam, const char *messEnd, int level);

/* The same report with five message pieces; mes4 and mes5 are accepted and not recorded. */
void ExceptSetError5(const char *module, const char *code, const char *mes1, const char *mes2,
                     const char *mes3, const char *mes4, const char *mes5, int level);

/* Take a record (from the free list, else the heap), fill it and make it the newest of the
 * chain. Raises no flag and runs no action. */
Exception *ExceptionCreate(const char *module, const char *code, const char *messBegin,
                           const char *messParam, const char *messEnd, int level);
Exception *ExceptionCreate5(const char *module, const char *code, const char *mes1,
                            const char *mes2, const char *mes3, const char *mes4, const char *mes5,
                            int level);

/* The default action: silent for level 0, else the report line on stderr and exit status 1. */
void ExceptImplicitAction(Exception *d1);

/* ==== Actions =============================================================================== */

void ExceptOnGlobal(ExceptAction f1);
void ExceptResetGlobal(void);

/* Register f1 for every code of module m1. The string m1 becomes the key and is kept: it must
 * outlive the registration. */
void ExceptOnModule(const char *m1, ExceptAction f1);

/* Register f1 for code c1 of module m1; the composed key "m1/c1" is a copy owned by the table. */
void ExceptOnCode(const char *m1, const char *c1, ExceptAction f1);

/* ==== Chain and free list =================================================================== */

/* Initialise, or start over with an empty chain, free list and registration table (the old ones
 * are dropped, not released). Runs by itself before the first report or registration. */
void ExceptInit(void);
int ExceptHasBeenSet(void);
/* Lower the flag and move every record of the chain behind the free list. */
void ExceptReset(void);
/* Release the records of the free list; the chain is not touched. */
void ExceptGarbage(void);
/* Print every record of the chain on stderr, newest first. */
void ExceptPrint(void);

#endif
