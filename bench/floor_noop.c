/* The floor of any run: a process that starts and ends. */
int main(void) { return 0; }
