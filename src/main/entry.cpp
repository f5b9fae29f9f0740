#include <cstdio>

// The program's start-up comes with a later change; until then say so plainly.
int main() {
    std::fputs("VaDM is not complete yet: the window and its start-up are still being built.\n",
               stderr);
    return 2;
}
