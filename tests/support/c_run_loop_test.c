/* The C run-loop waits, driven from C: a flag raised on another thread ends
 * the main thread's wait, and a flag nobody raises lets the wait run out and
 * say so. The other thread is a POSIX thread: ThreadSanitizer follows
 * pthread_create, while a C11 thrd_create thread is unknown to it and its
 * first instrumented access crashes. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdio.h>

#include "c_check.h"
#include "c_run_loop.h"


static void* raise_from_thread(void* flag) {
  c_run_loop_raise((c_run_loop_flag*)flag);
  return NULL;
}

/* A raised flag ends the wait and stays raised. */
static void raised_on_another_thread(void) {
  c_run_loop_flag flag = {0};
  pthread_t raiser;
  CHECK(pthread_create(&raiser, NULL, raise_from_thread, &flag) == 0);
  CHECK(c_run_loop_until_raised(&flag, 10000) != 0);
  pthread_join(raiser, NULL);
  CHECK(c_run_loop_is_raised(&flag) != 0);
}

/* A flag nobody raises: the wait ends with its time and reports it. */
static void never_raised(void) {
  c_run_loop_flag flag = {0};
  CHECK(c_run_loop_until_raised(&flag, 20) == 0);
  CHECK(c_run_loop_is_raised(&flag) == 0);
}

int main(void) {
  c_run_loop_init();
  raised_on_another_thread();
  never_raised();
  return c_check_result();
}
