// The program of each layer's link check (CMakeLists.txt, oxel_layer): it
// never runs; linking it is the check.
int main() { return 0; }
