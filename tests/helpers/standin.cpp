// Stand-in for the companion programs in tests. Placeholder until the process tests define it.
int main() { return 0; }
