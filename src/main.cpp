#include <cstdio>

// Start-up: the command-line batch mode or the window.
int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::puts("mirvo-image");
    return 0;
}
