// kavri_corpus: writes the benchmarks' deterministic corpus of dialogue lines to stdout.
//
//   kavri_corpus LINES [SEED] [MIN_BYTES MAX_BYTES] [REPEAT_PERCENT]
#include <cstdio>
#include <cstdlib>

#include "Corpus.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr,
                "Usage: kavri_corpus LINES [SEED] [MIN_BYTES MAX_BYTES] [REPEAT_PERCENT]\n");
        return 1;
    }
    CorpusOptions options;
    options.lines = atol(argv[1]);
    if (argc > 2)
        options.seed = strtoull(argv[2], nullptr, 10);
    if (argc > 4) {
        options.minBytes = strtoul(argv[3], nullptr, 10);
        options.maxBytes = strtoul(argv[4], nullptr, 10);
    }
    if (argc > 5)
        options.repeatPercent = static_cast<unsigned>(atoi(argv[5]));
    for (const std::string &line : CorpusGenerate(options)) {
        fwrite(line.data(), 1, line.size(), stdout);
        putchar('\n');
    }
    return 0;
}
