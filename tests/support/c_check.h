/* Checks for the C test programs: CHECK counts a failed condition and says
 * where; c_check_result() reports the count and is main's exit status. Each
 * program is one translation unit, so the count is its own. */
#ifndef MESSENGER_TESTS_C_CHECK_H
#define MESSENGER_TESTS_C_CHECK_H

#include <stdio.h>

static int failures = 0;

#define CHECK(condition)                                                      \
  do {                                                                        \
    if (!(condition)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                             \
    }                                                                         \
  } while (0)

static inline int c_check_result(void) {
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}

#endif
