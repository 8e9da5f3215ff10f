// Compiled by the layer tests with the include folder of one layer and a
// header of another: a header of the same layer or one below must compile,
// one of a layer above must not be found at all.
#include QALMAINT_INCLUDED_HEADER

int main() { return 0; }
