// tablelookup TABLE KEY...: loads a table file and prints "key<TAB>value" for every key given.
//
// A table file has one entry a line: the key, a tab and the value (further tabs belong to the
// value); a line without a tab is a key with an empty value. When a key occurs on several lines,
// the last one wins. Keys that are not in the table are named on standard error.
// Exit status: 0 when every key was found, 1 when some were not, 2 on a usage error or an
// unreadable table file.
#include <stdio.h>

#include "StrSearch.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: tablelookup TABLE KEY...\n");
        return 2;
    }
    StrSearchTable *table = StrSearchGetTable(argv[1], 100);
    if (table == nullptr) {
        fprintf(stderr, "tablelookup: cannot read %s\n", argv[1]);
        return 2;
    }
    int status = 0;
    for (int argIndex = 2; argIndex < argc; argIndex++) {
        // Values read from a file are never null (at least ""), so null means "absent".
        const char *value = StrSearch(table, argv[argIndex]);
        if (value != nullptr) {
            printf("%s\t%s\n", argv[argIndex], value);
        } else {
            fprintf(stderr, "tablelookup: %s: not found\n", argv[argIndex]);
            status = 1;
        }
    }
    StrSearchTableFreeStr(table);
    return status;
}
