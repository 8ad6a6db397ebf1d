// Contract checks of the frame. A build that defines SE_SDK_ASSERTIONS reports
// a failed check with its expression and the frame's source name, then stops;
// other builds compile the checks away and survive the breach instead.
#pragma once

#ifdef SE_SDK_ASSERTIONS
void SeAssertFailed(const char* expression);
#define SE_ASSERT_TEXT(expression, text) ((expression) ? (void)0 : SeAssertFailed(text))
#else
#define SE_ASSERT_TEXT(expression, text) ((void)0)
#endif

#define SE_ASSERT(expression) SE_ASSERT_TEXT(expression, #expression)
