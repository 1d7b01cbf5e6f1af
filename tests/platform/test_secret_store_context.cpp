// The system credential store keeps its D-Bus traffic off the global default
// main context, which the UI thread's event loop runs (Qt's GLib event
// dispatcher): a keyring that answers a thousand servers' secrets, or tells
// of every change, must not wake or load the window.
#ifndef _WIN32  // libsecret and GLib (tests/windows/not_under_wine.txt)
#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "platform/secret_store.h"

using namespace tavrix;

TEST(SecretStoreContext, StoreTrafficLeavesNothingOnTheDefaultContext) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  auto store = make_system_secret_store();
  if (!bus || !*bus || !store->available())
    GTEST_SKIP() << "no Secret Service on a session bus: run the suite through scripts/test";
  // Whatever was there before (other tests) is not the store's.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // Writes make the keyring tell of new and changed items; the reads that
  // follow come after those signals on the bus, so they have arrived.
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(store->write({{"kind", "context-test"}, {"name", std::to_string(i)}}, "Таврикс test", "v"));
  auto all = store->read_all({{"kind", "context-test"}});
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 20u);
  ASSERT_TRUE(store->list({{"kind", "context-test"}}).has_value());
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(store->remove({{"kind", "context-test"}, {"name", std::to_string(i)}}));
  EXPECT_EQ(store->read({{"kind", "context-test"}, {"name", "0"}}).status, SecretLookup::Absent);
  int dispatched = 0;
  while (g_main_context_iteration(nullptr, FALSE)) ++dispatched;
  EXPECT_EQ(dispatched, 0) << "the store's calls left work for the UI thread's main context";
}

// More entries than the reads keep on their way at once: each comes back
// with its own attributes and value, and the listing names each once.
TEST(SecretStoreContext, ReadAllAnswersEveryEntryBeyondOneWindowOfCalls) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  auto store = make_system_secret_store();
  if (!bus || !*bus || !store->available())
    GTEST_SKIP() << "no Secret Service on a session bus: run the suite through scripts/test";
  constexpr int kEntries = 300;
  auto key = [](int i) { return SecretKey{{"kind", "window-test"}, {"name", std::to_string(i)}}; };
  for (int i = 0; i < kEntries; ++i) ASSERT_TRUE(store->write(key(i), "Таврикс test", "значение " + std::to_string(i)));
  auto all = store->read_all({{"kind", "window-test"}});
  ASSERT_TRUE(all.has_value());
  std::map<SecretKey, std::string> got;
  for (const auto& [k, r] : *all) {
    EXPECT_EQ(r.status, SecretLookup::Found);
    got[k] = r.value;
  }
  ASSERT_EQ(got.size(), static_cast<size_t>(kEntries));
  for (int i = 0; i < kEntries; ++i) EXPECT_EQ(got[key(i)], "значение " + std::to_string(i)) << i;
  auto listed = store->list({{"kind", "window-test"}});
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(std::set<SecretKey>(listed->begin(), listed->end()).size(), static_cast<size_t>(kEntries));
  for (int i = 0; i < kEntries; ++i) ASSERT_TRUE(store->remove(key(i)));
}
#endif  // !_WIN32
