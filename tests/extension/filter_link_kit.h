// The app's side of the link in tests: connect as the app, and hello as the
// barrier that says every frame sent before it was served.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "app_relay_kit.h"
#include "bridge/client.h"

namespace filter_test {

// This process as the app, to a service it runs itself (whose app program
// is this test's).
inline std::unique_ptr<bridge::LinkClient> connect_app(const std::string& path) {
  auto c = bridge::LinkClient::connect(path, geteuid());
  EXPECT_TRUE(c) << (c ? "" : c.error().message);
  return c ? std::move(*c) : nullptr;
}

// Through the app `program` (see test_kit::start_app), to a filter program
// whose app it is.
inline std::unique_ptr<bridge::LinkClient> connect_relayed(const std::string& program, const std::string& path) {
  std::string app = test_kit::start_app(program, path);
  EXPECT_FALSE(app.empty()) << "the app did not start";
  return connect_app(app);
}

inline void hello(bridge::LinkClient& c) {
  ASSERT_TRUE(c.send(frame::Kind::hello, ""));
  auto reply = c.receive();
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->kind, frame::Kind::hello_reply);
  EXPECT_TRUE(reply->payload.starts_with("\1")) << reply->payload;
}

}  // namespace filter_test
