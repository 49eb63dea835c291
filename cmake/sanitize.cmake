# AddressSanitizer and UndefinedBehaviorSanitizer over everything this build
# compiles: kernels, gateways, the test host and the C++ tests. The test host
# gives every block its own exact-size allocation, so a read or write one
# element outside an array stops the run. The first report ends the process
# (no recovery), so a test that trips a sanitizer fails.
#
# Octave modules are not built here: a sanitized module cannot be loaded into
# an uninstrumented host.
set(earstage_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer -g)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC leaves the double-to-integer range check out of -fsanitize=undefined.
  list(APPEND earstage_sanitize_flags -fsanitize=float-cast-overflow)
endif()
add_compile_options(${earstage_sanitize_flags})
add_link_options(-fsanitize=address,undefined)

