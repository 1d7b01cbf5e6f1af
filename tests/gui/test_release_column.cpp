// The servers table shows the release found on the operator's page (the
// stand-in, over TLS): the background preload fills "Актуальная версия" and
// the update mark of a server whose installed version differs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>

#include "gui/app.h"
#include "window_access.h"
#include "gui/servers_table.h"
#include "https_standin.h"
#include "platform/secret_store.h"
#include "pump.h"
#include "test_util.h"
#include "probe_status_util.h"

using namespace tavrix;
using tavrix::test::cell_text;
using tavrix::test::row_count;
using tavrix::test::table_of;
using tavrix::test::window_of;
using tavrix::test::HttpsStandin;
using tavrix::test::pump_until;
using tavrix::test::spit;
using tavrix::test::TempDir;

TEST(ReleaseColumn, PreloadShowsThePagesVersionAndTheUpdateMark) {
  HttpsStandin site;
  site.serve("/local-module/",
             tavrix::test::operator_page::utf8({"/upload/ubuntu22_regime_2.6.0-900_amd64.deb",
                                                "/upload/ubuntu22_regime_2.6.0-900_arm64.deb"}));
  TempDir dir;
  spit(dir / "settings.json", R"({"check_lm_versions": false, "auto_update_enabled": false})");
  Json record = Json::object();
  record["name"] = "Склад";
  record["ip"] = "127.0.0.1";
  record["port"] = 22;
  record["login"] = "admin";
  spit(dir / "servers.json", Json::array({record}).dump());
  Config cfg;
  cfg.lm_site = site.base_url();
  cfg.ca_bundle = site.ca_bundle();
  cfg.probe_all_delay_ms = 3600 * 1000;
  cfg.update_check_delay_ms = 3600 * 1000;

  // Workers hold the App; like the other window tests, it stays alive
  // (hidden) for the rest of the run.
  auto* root = new MainWindow;
  auto* app = new App(*root, dir.path(), make_memory_secret_store(), cfg);
  root->show();
  app->status_cache.put("127.0.0.1", test::installed_status("2.6.0-848", "—", true));

  auto cell = [&](int column) {
    return row_count(*app) > 0 ? cell_text(*app, 0, column - 1) : QString();
  };
  EXPECT_TRUE(pump_until([&] { return cell(kColLmVersion) == "2.6.0-900"; })) << cell(kColLmVersion).toStdString();
  window_of(*app).refresh_status_text();
  EXPECT_EQ(cell(kColUpdate), kCellUpdateNeeded);
  EXPECT_EQ(app->latest_lm_info.get()->download_url, site.url("/upload/ubuntu22_regime_2.6.0-900_amd64.deb"));
  EXPECT_EQ(app->settings->get_text("lm_download_url"), site.url("/upload/ubuntu22_regime_2.6.0-900_amd64.deb"));
  EXPECT_GE(site.hits("/local-module/"), 1u);
  root->hide();
  QApplication::processEvents();
}
