/* A library the test loads on first use. Each argument is weighed differently, so an
 * argument lost or swapped on the way through the trampoline changes the result. Variadic,
 * so that a call also carries the count of vector registers in %al. */
#include <stdarg.h>

double probe_mix(int a, long b, int c, long d, int e, long f, ...)
{
    double sum = a + 2.0 * b + 3.0 * c + 4.0 * d + 5.0 * e + 6.0 * f;
    va_list list;
    va_start(list, f);
    /* Eight doubles in the vector registers, two on the stack, then an int on the stack. */
    for (int i = 0; i < 10; ++i)
        sum += (7 + i) * va_arg(list, double);
    sum += 17.0 * va_arg(list, int);
    va_end(list);
    return sum;
}

int probe_answer(void) { return 42; }
