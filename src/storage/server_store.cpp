#include "storage/server_store.h"

#include "storage/store_rows.h"

namespace vx {

namespace {

// The codec allow columns and edit_server.sql parameters, in codec id order.
const char* const kCodecColumns[kStoredCodecCount] = {
    "b_server_allow_codec_celp51",     "b_server_allow_codec_celp63",     "b_server_allow_codec_gsm148",
    "b_server_allow_codec_gsm164",     "b_server_allow_codec_celp52",     "b_server_allow_codec_speex2150",
    "b_server_allow_codec_speex3950",  "b_server_allow_codec_speex5950",  "b_server_allow_codec_speex8000",
    "b_server_allow_codec_speex11000", "b_server_allow_codec_speex15000", "b_server_allow_codec_speex18200",
    "b_server_allow_codec_speex24600"};
const char* const kCodecParams[kStoredCodecCount] = {
    ":bCelp51",    ":bCelp63",    ":bGSM148",     ":bGSM164",     ":bCelp52",     ":bSpeex2150", ":bSpeex3950",
    ":bSpeex5950", ":bSpeex8000", ":bSpeex11000", ":bSpeex15000", ":bSpeex18200", ":bSpeex24600"};

// A row of the server list: the four columns it returns, each required.
TServerRow ListedServer(const TStorageRow& row) {
  TServerRow r;
  r.ID = row.GetInteger("i_server_id");
  r.Active = row.GetBoolean("b_server_active");
  r.UDPPort = row.GetInteger("i_server_udpport");
  r.Name = row.GetString("s_server_name");
  return r;
}

// A whole server row; every settings column is required, so that half a row never passes for settings.
TServerRow WholeServer(const TStorageRow& row) {
  TServerRow r;
  ReadColumn(row, "i_server_id", r.ID);
  ReadColumn(row, "b_server_active", r.Active);
  r.Name = row.GetString("s_server_name");
  r.WelcomeMessage = row.GetString("s_server_welcomemessage");
  r.MaxUsers = row.GetInteger("i_server_maxusers");
  r.UDPPort = row.GetInteger("i_server_udpport");
  r.Password = row.GetString("s_server_password");
  r.ClanServer = row.GetBoolean("b_server_clan_server");
  for (size_t c = 0; c < kStoredCodecCount; ++c) r.AllowCodec[c] = row.GetBoolean(kCodecColumns[c]);
  r.WebLinkURL = row.GetString("s_server_weblinkurl");
  r.WebPostURL = row.GetString("s_server_webposturl");
  return r;
}

}  // namespace

std::vector<TServerRow> TServerStore::ListServers() {
  return ReadRecords<TServerRow>(storage_, TStatement("read_servers.sql"), ListedServer);
}

std::optional<TServerRow> TServerStore::ReadServer(int32_t id) {
  auto rows = storage_.OpenSQL(TStatement("read_server.sql").BindInteger(":iServerID", id));
  if (!rows) return std::nullopt;
  return WholeServer(*rows->Rows.front());
}

int64_t TServerStore::AddServer(int port) {
  return storage_.InsertSQL(
      TStatement("new_server.sql").BindInteger(":iServerPort", port).BindDateTime(":dtServerCreated", Now()));
}

bool TServerStore::SaveServer(const TServerRow& row) {
  TStatement s("edit_server.sql");
  s.BindInteger(":iServerID", row.ID);
  s.BindInteger(":iMaxUser", row.MaxUsers);
  s.BindInteger(":iServerPort", row.UDPPort);
  s.BindBoolean(":bActive", row.Active);
  s.BindBoolean(":bClanServer", row.ClanServer);
  for (size_t c = 0; c < kStoredCodecCount; ++c) s.BindBoolean(kCodecParams[c], row.AllowCodec[c]);
  s.BindString(":sName", row.Name);
  s.BindString(":sWelcome", row.WelcomeMessage);
  s.BindString(":sPassword", row.Password);
  s.BindString(":sWebPostURL", row.WebPostURL);
  s.BindString(":sWebLinkURL", row.WebLinkURL);
  return storage_.ExecSQL(s).Ok;
}

bool TServerStore::DeleteServer(int32_t id) {
  return storage_.ExecSQL(TStatement("delete_server.sql").BindInteger(":iServerID", id)).Ok;
}

bool TServerStore::SetActive(int32_t id, bool active) {
  return storage_
      .ExecSQL(TStatement("set_server_active.sql").BindInteger(":iServerID", id).BindBoolean(":bActive", active))
      .Ok;
}

int32_t TServerStore::FindServerByPort(int port) {
  auto rows = storage_.OpenSQL(TStatement("read_server_port.sql").BindInteger(":iPort", port));
  return rows ? rows->Rows.front()->GetInteger("i_server_id") : 0;
}

}  // namespace vx
