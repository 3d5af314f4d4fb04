/*
 * Checks the configuration key tables and the global record g_cfg. The seven typed tables list 252
 * distinct key names in write order, and a separate read order lists the same tables.
 * ConfigFindKey maps a name to its type, capacity and field address inside g_cfg.
 * ConfigInitDefaults overwrites every checked field, and CFG_SET_STRING cuts text to the field's
 * size. All tests share g_cfg, so the later ones call ConfigInitDefaults before relying on its
 * values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/report.h"
#include "config/configrecord.h"

TEST(ConfigRecord, TablesHoldEveryKeyOnceInWriteOrder) {
    size_t n = 0;
    const ConfigKeyTable* tables = ConfigTables(&n);
    // There are seven tables, one per KeyType, and their counts 96+4+7+18+1+98+28 add up to 252.
    ASSERT_EQ(n, 7u);
    const struct { KeyType type; size_t count; const char* first; const char* last; } want[] = {
        {KeyType::Boolean, 96, "LOCALECHO", "CFG_DIFF_OFF"},
        {KeyType::Byte, 4, "BYTESIZE", "STOPBITS"},
        {KeyType::Word16, 7, "BACKEND_TELNET_PORT", "WEBSOCSRVR_PORT"},
        {KeyType::Decimal32, 18, "TABSTOP", "COMPORTALT"},
        {KeyType::Hex32, 1, "TRACEFLAGS", "TRACEFLAGS"},
        {KeyType::String, 98, "EDITOR", "INSTALL_DIR"},
        {KeyType::Signed32, 28, "BAUDRATE", "FKEY_COLOR_9"},
    };
    std::set<std::string> names;
    for (size_t t = 0; t < n; t++) {
        EXPECT_EQ(tables[t].type, want[t].type) << t;
        ASSERT_EQ(tables[t].count, want[t].count) << t;
        EXPECT_STREQ(tables[t].keys[0].name, want[t].first);
        EXPECT_STREQ(tables[t].keys[tables[t].count - 1].name, want[t].last);
        // A set counts a name listed in two tables only once, so the size check below catches
        // duplicates across tables.
        for (size_t i = 0; i < tables[t].count; i++) names.insert(tables[t].keys[i].name);
    }
    EXPECT_EQ(names.size(), 252u);
    EXPECT_EQ(ConfigKeyCount(), 252u);

    size_t r = 0;
    // The read order points at the same seven tables but puts Hex32 before Decimal32, the reverse
    // of their write order.
    const ConfigKeyTable* const* order = ConfigReadOrder(&r);
    const KeyType readTypes[] = {KeyType::Boolean, KeyType::Byte, KeyType::Word16, KeyType::Hex32,
                                 KeyType::Decimal32, KeyType::String, KeyType::Signed32};
    ASSERT_EQ(r, 7u);
    for (size_t i = 0; i < r; i++) EXPECT_EQ(order[i]->type, readTypes[i]) << i;
}

TEST(ConfigRecord, NamesCapacitiesAndFields) {
    // Numbers in key names are not array indices: BUTTON_1 is BUTTON[0], FKEY2_LABEL and
    // FKEY_COLOR_2 are element 0, and FKEY12_SCRIPT is FKEY_SCRIPT[11]. INSTALL_DIR's field is
    // null, so that key maps to no member of g_cfg. Capacity is compared only for String keys.
    const struct { const char* name; KeyType type; size_t capacity; const void* field; } cases[] = {
        {"BACKENT_TELNET_SYS", KeyType::String, 65, g_cfg.BACKENT_TELNET_SYS},
        {"BACKENT_MONCMD_SYS", KeyType::String, 65, g_cfg.BACKENT_MONCMD_SYS},
        {"BACKENT_PLINK_ARGS", KeyType::String, 65, g_cfg.BACKENT_PLINK_ARGS},
        {"EDITOR", KeyType::String, 129, g_cfg.EDITOR},
        {"FONTINFO", KeyType::String, 2050, g_cfg.FONTINFO},
        {"TELNET_PASSWORD", KeyType::String, 65, g_cfg.TELNET_PASSWORD},
        {"TELNET_WELCOME", KeyType::String, 129, g_cfg.TELNET_WELCOME},
        {"BUTTON_LABEL_16", KeyType::String, 34, g_cfg.BUTTON_LABEL[15]},
        {"BUTTON_1", KeyType::String, 1025, g_cfg.BUTTON[0]},
        {"FKEY_12", KeyType::String, 1025, g_cfg.FKEY[11]},
        {"FKEY2_LABEL", KeyType::String, 34, g_cfg.FKEY_LABEL[0]},
        {"FKEY9_LABEL", KeyType::String, 34, g_cfg.FKEY_LABEL[7]},
        {"DHCP_GATEWAY", KeyType::String, 64, g_cfg.DHCP_GATEWAY},
        {"INSTALL_DIR", KeyType::String, 2049, nullptr},
        {"FKEY12_SCRIPT", KeyType::Boolean, 0, &g_cfg.FKEY_SCRIPT[11]},
        {"BTN16_SCRIPT", KeyType::Boolean, 0, &g_cfg.BTN_SCRIPT[15]},
        {"FKEY_COLOR_2", KeyType::Signed32, 0, &g_cfg.FKEY_COLOR[0]},
        {"BUTTON_COLOR_16", KeyType::Signed32, 0, &g_cfg.BUTTON_COLOR[15]},
        {"TRACEFLAGS", KeyType::Hex32, 0, &g_cfg.TRACEFLAGS},
    };
    for (const auto& c : cases) {
        KeyType type{};
        const ConfigKey* key = ConfigFindKey(c.name, &type);
        ASSERT_NE(key, nullptr) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(key->field, c.field) << c.name;
        if (c.type == KeyType::String) {
            EXPECT_EQ(key->capacity, c.capacity) << c.name;
        }
    }
    // The BACKEND_ spelling is no key, only the BACKENT_ names in the table are. A null type
    // pointer is accepted.
    EXPECT_EQ(ConfigFindKey("BACKEND_TELNET_SYS", nullptr), nullptr);
    EXPECT_EQ(ConfigFindKey("tabstop", nullptr), nullptr);  // names are case-sensitive
}

TEST(ConfigRecord, DefaultsAfterReset) {
    SetInstallDir("/opt/oxel");
    // The record is filled with 0x5a bytes first, so each value checked below must have been
    // written by ConfigInitDefaults rather than left over from zeroed memory.
    std::memset(&g_cfg, 0x5a, sizeof g_cfg);
    ConfigInitDefaults();
    const ConfigRecord& c = g_cfg;
    EXPECT_EQ(c.CONSOLE_COLS, 80);
    EXPECT_EQ(c.CONSOLE_ROWS, 40);
    EXPECT_EQ(c.BAUDRATE, 19200);
    EXPECT_EQ(c.BYTESIZE, 8);
    EXPECT_EQ(c.FLOWCTRL, 0x08);
    EXPECT_EQ(c.TABSTOP, 8);
    EXPECT_EQ(c.DELAY_BETWEEN_CHARS, 2);
    EXPECT_EQ(c.BACKEND, 1);
    EXPECT_EQ(c.TOPLEFT_X, -1);
    EXPECT_EQ(c.TOPLEFT_Y, -1);
    EXPECT_EQ(c.VSCROLL_BUFSIZ, 32768);
    EXPECT_EQ(c.TELNET_PORT, 8200);
    EXPECT_EQ(c.WEBSOCSRVR_PORT, 50080);
    EXPECT_EQ(c.TRACEFLAGS, 0u);
    EXPECT_EQ(c.AUTOWRAP, 1);
    EXPECT_EQ(c.LOCALECHO, 0);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(std::string(c.BUTTON_LABEL[i]), "--B" + std::to_string(i + 1) + "--");
        EXPECT_EQ(c.BUTTON_COLOR[i], kButtonFaceColor);
        EXPECT_STREQ(c.BUTTON[i], "");
    }
    for (int i = 0; i < 8; i++) EXPECT_EQ(c.FKEY_COLOR[i], kButtonFaceColor);
    EXPECT_STREQ(c.FONTINFO, "0,0,0,0");
    // The paths derive from the install directory: /opt/oxel plus /config and plus /http.
    EXPECT_STREQ(c.LAST_CFG_FILE, "/opt/oxel/config");
    EXPECT_STREQ(c.HTTP_START_DIR, "/opt/oxel/http");
    // The doubled backslashes mean the default holds literal backslash-n pairs, not newline bytes.
    EXPECT_STREQ(c.TELNET_WELCOME, "\\n\\n*** Oxel Telnet Server ***\\n\\n");
    EXPECT_STREQ(c.LTLOG_PREFIX, "");  // filled in by loading
    EXPECT_EQ(c.TEXT_COLOR, 0);
}

TEST(ConfigRecord, SetStringCutsAtCapacity) {
    ConfigInitDefaults();
    std::string longText(100, 'x');
    // 100 characters are cut to sizeof minus one, which leaves room for the terminator. The next
    // label still starts with '-' from its default, which shows nothing spilled into it.
    CFG_SET_STRING(g_cfg.BUTTON_LABEL[0], longText.c_str());
    EXPECT_EQ(std::strlen(g_cfg.BUTTON_LABEL[0]), sizeof g_cfg.BUTTON_LABEL[0] - 1);
    EXPECT_EQ(g_cfg.BUTTON_LABEL[1][0], '-');  // the neighbour is untouched
}
