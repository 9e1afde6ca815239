/* The main run loop for C test programs. The SDK's timers and the services'
 * network work run on the main run loop, so a C program that drives the SDK
 * keeps that loop turning while it waits for the SDK's callbacks, which
 * arrive on other threads. A callback raises a flag; the main thread turns
 * the loop until the flag is up or its time is over.
 *
 * c_run_loop_init must be the program's first call: it makes the calling
 * thread the one that serves the main run loop. Compiles as C11 and C++. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* A flag raised on any thread and waited for on the main thread. Start from
 * a zeroed one. */
typedef struct c_run_loop_flag {
  int value;
} c_run_loop_flag;

/* Makes the calling thread the main thread: the one that serves the main run
 * loop. */
void c_run_loop_init(void);

/* Any thread: raises the flag and wakes the main run loop, so that a wait
 * for the flag ends in the loop's next turn. */
void c_run_loop_raise(c_run_loop_flag* flag);
/* Any thread: non-zero while the flag is raised. */
int c_run_loop_is_raised(const c_run_loop_flag* flag);

/* Main thread: turns the main run loop until the flag is raised or
 * `timeout_ms` milliseconds have passed; non-zero when the flag was raised. */
int c_run_loop_until_raised(const c_run_loop_flag* flag, int timeout_ms);

/* Main thread: turns the main run loop for `ms` milliseconds. */
void c_run_loop_run_for(int ms);

#ifdef __cplusplus
}
#endif
