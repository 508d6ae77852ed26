// The start-up baseline: a program that does nothing.
int main() { return 0; }
