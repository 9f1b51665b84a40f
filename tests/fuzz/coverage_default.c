/* Programs other than the fuzz drivers link the ADB code built for coverage too; they get
   this empty edge callback. The drivers' own definition takes its place in them. */
__attribute__((weak)) void __sanitizer_cov_trace_pc(void) {}
