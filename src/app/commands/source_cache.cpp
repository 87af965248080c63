/*
 * Builds the shared cache on first call and keeps it through process exit.
 */
#include "app/commands/source_cache.h"

namespace mirvo::commands {

SourceCache& source_cache() {
    static SourceCache& cache = *new SourceCache();
    return cache;
}

}  // namespace mirvo::commands
