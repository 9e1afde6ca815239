/* The C run-loop waits, driven from C: a flag raised on another thread ends
 * the main thread's wait, a condition asked between turns ends it too, and a
 * flag nobody raises lets the wait run out and say so. */
#include <stdio.h>
#include <threads.h>

#include "c_check.h"
#include "c_run_loop.h"


static int raise_from_thread(void* flag) {
  c_run_loop_raise((c_run_loop_flag*)flag);
  return 0;
}

/* A raised flag ends the wait; lowered, it reads as down again. */
static void raised_on_another_thread(void) {
  c_run_loop_flag flag = {0};
  thrd_t raiser;
  CHECK(thrd_create(&raiser, raise_from_thread, &flag) == thrd_success);
  CHECK(c_run_loop_until_raised(&flag, 10000) != 0);
  thrd_join(raiser, NULL);
  CHECK(c_run_loop_is_raised(&flag) != 0);
  c_run_loop_lower(&flag);
  CHECK(c_run_loop_is_raised(&flag) == 0);
}

/* A flag nobody raises: the wait ends with its time and reports it. */
static void never_raised(void) {
  c_run_loop_flag flag = {0};
  CHECK(c_run_loop_until_raised(&flag, 20) == 0);
  CHECK(c_run_loop_is_raised(&flag) == 0);
}

struct countdown {
  int asked;
  int after;
};

/* True once it has been asked `after` times. */
static int counted_down(void* context) {
  struct countdown* c = (struct countdown*)context;
  return ++c->asked >= c->after;
}

/* The condition is asked on the main thread until it holds. */
static void condition_asked_between_turns(void) {
  struct countdown c = {0, 3};
  CHECK(c_run_loop_until(counted_down, &c, 10000) != 0);
  CHECK(c.asked == 3);
  struct countdown never = {0, 1000000000};
  CHECK(c_run_loop_until(counted_down, &never, 20) == 0);
  /* A negative time asks once and returns. */
  struct countdown once = {0, 1000000000};
  CHECK(c_run_loop_until(counted_down, &once, -1) == 0);
  CHECK(once.asked >= 1);
  c_run_loop_wake();
  c_run_loop_run_for(0);
}

int main(void) {
  c_run_loop_init();
  raised_on_another_thread();
  never_raised();
  condition_asked_between_turns();
  return c_check_result();
}
