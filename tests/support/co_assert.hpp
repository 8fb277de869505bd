#pragma once
// ASSERT for coroutine bodies: gtest's ASSERT_* returns, which a coroutine cannot, so this marks
// the failure and leaves with co_return.

#include <gtest/gtest.h>

#define CO_ASSERT_TRUE(cond)            \
  do {                                  \
    bool ok_ = static_cast<bool>(cond); \
    EXPECT_TRUE(ok_) << #cond;          \
    if (!ok_) co_return;                \
  } while (false)
