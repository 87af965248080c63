# Warnings for our own targets only; third-party headers come in as SYSTEM includes.
add_library(mirvo_warnings INTERFACE)
target_compile_options(mirvo_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast
    -Wnon-virtual-dtor -Wimplicit-fallthrough
    # Float formulas must give the same bits on every build: no fused multiply-add.
    -ffp-contract=off)
if(MIRVO_WERROR)
    target_compile_options(mirvo_warnings INTERFACE -Werror)
endif()
