#include <cstdio>

int main()
{
    std::puts("fieldsim: no devices yet");
    return 0;
}
