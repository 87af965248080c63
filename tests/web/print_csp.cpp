// Prints the content security policy the shell sends with every HTML page, so the page tests
// serve the page under exactly the program's policy.
#include <cstdio>

#include "shell/security.h"

int main() {
    const std::string_view policy = mirvo::shell::content_security_policy();
    std::fwrite(policy.data(), 1, policy.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
