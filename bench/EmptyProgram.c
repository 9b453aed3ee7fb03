/* The lower floor: a C program that does nothing, with libc alone. */
int main(void) {
    return 0;
}
