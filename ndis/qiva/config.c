/* The instance's PROTOCOL.INI section, read from the protocol manager's memory image: the section
 * whose DRIVERNAME names this instance, every keyword of it checked against the driver's keyword
 * table, the values kept and the configuration messages printed. Initialisation only. */
#include "ndis/qiva/config.h"

#include "ndis/qiva/qiva.h"

/* Indexes keywords[] and the bits of found and ACCEPTED, so its order must match the table's. */
enum {
    K_DRIVERNAME, K_IOBASE, K_RAMADDRESS, K_INTERRUPT, K_SLOT, K_NETADDRESS, K_SERIAL, K_PCMCIA, K_BUSSIZE,
    K_TXQUEUE, K_RXQUEUE, K_TXBURSTCOUNT, K_RXBURSTCOUNT, K_RXEARLYSIZE, K_MEDIATYPE, K_BROADCASTFILTER,
    K_DRVDEBUG, K_RXEARLYSIZE2, K_SOFTCRC, K_NO32BITIO, KEYWORD_COUNT
};

struct keyword {
    char name[16];
    uint8_t type;
};

static const struct keyword keywords[KEYWORD_COUNT] = {
    {"DRIVERNAME", NDIS_PARAM_STRING}, {"IOBASE", NDIS_PARAM_NUMERIC}, {"RAMADDRESS", NDIS_PARAM_STRING},
    {"INTERRUPT", NDIS_PARAM_NUMERIC}, {"SLOT", NDIS_PARAM_NUMERIC}, {"NETADDRESS", NDIS_PARAM_STRING},
    {"SERIAL", NDIS_PARAM_NUMERIC}, {"PCMCIA", NDIS_PARAM_STRING}, {"BUSSIZE", NDIS_PARAM_NUMERIC},
    {"TXQUEUE", NDIS_PARAM_NUMERIC}, {"RXQUEUE", NDIS_PARAM_NUMERIC}, {"TXBURSTCOUNT", NDIS_PARAM_NUMERIC},
    {"RXBURSTCOUNT", NDIS_PARAM_NUMERIC}, {"RXEARLYSIZE", NDIS_PARAM_NUMERIC}, {"MEDIATYPE", NDIS_PARAM_STRING},
    {"BROADCASTFILTER", NDIS_PARAM_NUMERIC}, {"DRVDEBUG", NDIS_PARAM_NUMERIC}, {"RXEARLYSIZE", NDIS_PARAM_NUMERIC},
    {"SOFTCRC", NDIS_PARAM_STRING}, {"NO32BITIO", NDIS_PARAM_STRING},
};

/* Entries 0, 4, 5, 9, 10, 13, 14 and 17: accepted, and all of them optional. */
#define ACCEPTED 0x00026631ul
/* With OPTIONAL equal to ACCEPTED, a missing keyword never gets status 4. */
#define OPTIONAL ACCEPTED

static const struct {
    char name[9];
    uint16_t code;
} media_names[] = {
    {"AUTO", QIV_MEDIA_AUTO}, {"AUI", QIV_MEDIA_AUI},         {"THIN", QIV_MEDIA_THIN}, {"UTP", QIV_MEDIA_10_HALF},
    {"UTPFULL", QIV_MEDIA_10_FULL}, {"FAST", QIV_MEDIA_100_HALF}, {"FASTFULL", QIV_MEDIA_100_FULL}, {"GIGABIT", QIV_MEDIA_1000_FULL},
};

/* Indexed by status code: 1 and 2 from parse_keyword's checks, 4 and 5 from the final pass, 10,
   11, 13 and 14 from the value checks; 0 is empty and codes of 15 or more fall back to it. */
static const char* const suffixes[15] = {
    "",
    "` has too many parameters.\r\n",
    "` has the wrong parameter type.\r\n",
    "` has a string parameter which is too long.\r\n",
    "` was expected for this driver configuration.\r\n",
    "` was not expected for this driver configuration.\r\n",
    "` specifies an invalid I/O Base Address.\r\n",
    "` specifies an invalid I/O Base Address.\r\n",
    "` specifies an invalid Interrupt line.\r\n",
    "` specifies an invalid Memory address.\r\n",
    "` specifies an invalid Address String.\r\n",
    "` should specify a Physical not Multi-cast Address.\r\n",
    "` specifies an invalid PnP Serial number String.\r\n",
    "` specifies an invalid Media type String.\r\n",
    "` should specify \"On\" or \"Off\".\r\n",
};

static const char syntax_error[] = "***  Syntax error in PROTOCOL.INI - \r\n";

/* Unknown keywords past the fortieth are not listed, though one is enough to reject the section. */
#define MAX_UNRECOGNISED 40

/* found has one bit per keyword seen in the current section; status is 0 once a keyword's value
   was taken; matched is set when DRIVERNAME names this instance. Only found, matched and
   unrecognised_count are reset per section, since status and value are read only for keywords
   found there. */
struct parse_state {
    uint32_t found;
    uint8_t status[KEYWORD_COUNT];
    uint32_t value[KEYWORD_COUNT]; /* numeric values, the media code, the On/Off value */
    uint8_t netaddress[6];
    uint8_t matched;
    uint8_t unrecognised_count;
    farptr unrecognised[MAX_UNRECOGNISED];
};

static struct parse_state st;

static char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

/* A name in the image against a table name (all capitals), at most `limit` characters. */
static int name_matches(farptr image_name, const char* table_name, uint16_t limit) {
    /* Matches when both names end together or limit characters agree; the limit counts the table
       name's terminator, so "Auto" matches "AUTO" but "AUTOX" does not. Table names must be
       capitals. */
    for (uint16_t i = 0; i < limit; ++i) {
        char c = upper((char)fpeek8(fp_add(image_name, i)));
        if (c != table_name[i]) return 0;
        if (!c) return 1;
    }
    return 1;
}

static int hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

/* Status 1 when the keyword has other than one parameter, 2 when its type differs from the
   table's; the value checks run only after both pass. */
static void parse_keyword(uint8_t k, farptr kw) {
    st.found |= 1ul << k;
    farptr param = fp_add(kw, NDIS_KW_PARAMS);
    uint16_t type = fpeek16(fp_add(param, NDIS_PARAM_TYPE));
    uint16_t length = fpeek16(fp_add(param, NDIS_PARAM_LENGTH));
    farptr value = fp_add(param, NDIS_PARAM_VALUE);
    if (k == K_DRIVERNAME) {
        /* DRIVERNAME only marks the section as this instance's; it gets no status and the final
           pass skips it. */
        if (name_matches(value, instance_name, 9)) st.matched = 1;
        return;
    }
    uint8_t s = 0;
    if (fpeek16(fp_add(kw, NDIS_KW_PARAM_COUNT)) != 1)
        s = 1;
    else if (type != keywords[k].type)
        s = 2;
    st.status[k] = s;
    if (s) return;
    if (type == NDIS_PARAM_NUMERIC) st.value[k] = fpeek32(value);
    if (k == K_NETADDRESS) {
        /* The value must be 13 long and its first twelve characters hex digits, else status 10. */
        if (length != 13) {
            st.status[k] = 10;
            return;
        }
        for (uint8_t i = 0; i < 12; ++i) {
            int d = hex_digit(fpeek8(fp_add(value, i)));
            if (d < 0) {
                st.status[k] = 10;
                return;
            }
            /* Even digits fill a byte's high half and odd ones its low half: "02608C" gives 0x02,
               0x60, 0x8C. */
            if (i & 1)
                st.netaddress[i / 2] |= (uint8_t)d;
            else
                st.netaddress[i / 2] = (uint8_t)(d << 4);
        }
        /* The low bit of the first byte marks a group address, which gets status 11. */
        if (st.netaddress[0] & 1) st.status[k] = 11;
    } else if (k == K_MEDIATYPE) {
        st.status[k] = 13;
        for (uint8_t i = 0; i < sizeof media_names / sizeof media_names[0]; ++i)
            if (name_matches(value, media_names[i].name, 9)) {
                st.value[k] = media_names[i].code;
                st.status[k] = 0;
                break;
            }
    } else if (k == K_SOFTCRC || k == K_NO32BITIO) {
        /* The limits 3 and 4 count the terminator, so only "On" or "Off", in any case, is
           accepted; anything else gets 14. */
        if (name_matches(value, "ON", 3))
            st.value[k] = 1;
        else if (name_matches(value, "OFF", 4))
            st.value[k] = 0;
        else
            st.status[k] = 14;
    }
}

/* Returns the status to report; values reach the adapter only with status 0. */
static uint8_t apply_keyword(struct adapter* a, uint8_t k) {
    uint8_t s = st.status[k];
    switch (k) {
        case K_SLOT:
            if (!s) a->info.slot = (uint8_t)st.value[k];
            return s;
        case K_TXQUEUE: {
            if (s) return s;
            uint8_t v = (uint8_t)st.value[k];
            /* The value is cut to 8 bits, then held between 1 and MAX_SLOTS with a message; the
               held value is taken and no error is reported. */
            if (v == 0) {
                dos_write(" *** TXQUEUE keyword parameter is less than minimum, Defaulting to min TxQueue.\r\n");
                v = 1;
            } else if (v > MAX_SLOTS) {
                dos_write(" *** TXQUEUE keyword parameter exceeds maximum, Defaulting to Max TxQueue.\r\n");
                v = MAX_SLOTS;
            }
            a->tx_queue_setting = v;
            return 0;
        }
        case K_RXQUEUE:
            if (!s) a->rx_queue_setting = (uint8_t)st.value[k];
            return s;
        /* RXEARLYSIZE is reported as correct whatever its status. */
        case K_RXEARLYSIZE:
            return 0;
        case K_MEDIATYPE:
            /* A media code outside the adapter's media_mask leaves media_select unchanged and is
               not reported. */
            if (!s && (st.value[k] & a->media_mask)) a->media_select = (uint8_t)st.value[k];
            return s;
        default:
            return s;
    }
}

/* The keyword as the image holds it, for the message. */
static void write_image_name(farptr name) {
    char text[17];
    uint8_t i = 0;
    for (; i < 16; ++i) {
        text[i] = (char)fpeek8(fp_add(name, i));
        if (!text[i]) break;
    }
    text[i] = 0;
    dos_write(text);
}

uint16_t parse_protocol_ini(struct adapter* a, farptr image) {
    farptr module = image;
    farptr section = 0;
    /* Sections are walked in image order and the first whose DRIVERNAME matches is used; earlier
       sections' keywords are parsed too, then dropped by the reset. */
    while (module) {
        st.found = 0;
        st.unrecognised_count = 0;
        st.matched = 0;
        farptr kw = fp_add(module, NDIS_MOD_FIRST_KEYWORD);
        while (kw) {
            farptr name = fp_add(kw, NDIS_KW_NAME);
            if (fpeek8(name)) {
                uint8_t k = 0;
                while (k < KEYWORD_COUNT && !name_matches(name, keywords[k].name, 16)) ++k;
                if (k < KEYWORD_COUNT)
                    parse_keyword(k, kw);
                else if (st.unrecognised_count < MAX_UNRECOGNISED)
                    st.unrecognised[st.unrecognised_count++] = kw;
            }
            kw = fpeek32(fp_add(kw, NDIS_KW_NEXT));
        }
        if (st.matched) {
            section = module;
            break;
        }
        module = fpeek32(fp_add(module, NDIS_MOD_NEXT));
    }
    if (!section) {
        dos_write(syntax_error);
        dos_write("***  Drivername `");
        dos_write(instance_name);
        dos_write("` Not found.\r\n");
        /* Every failure returns 7: no matching section, unknown keywords, or any keyword with a
           non-zero status. */
        return 7;
    }
    if (st.unrecognised_count) {
        dos_write(syntax_error);
        /* Unknown keywords are listed from the last found back to the first. */
        for (uint8_t i = st.unrecognised_count; i-- > 0;) {
            dos_write("***  Keyword `");
            write_image_name(fp_add(st.unrecognised[i], NDIS_KW_NAME));
            dos_write("` is not a valid keyword for this driver.\r\n");
        }
        return 7;
    }
    /* The module name is copied before the keyword checks, so it is set even when they fail. */
    far_copy(far_of(common_chars.module_name), fp_add(section, NDIS_MOD_NAME), NDIS_NAME_SIZE);

    uint8_t errors = 0;
    /* Starts at 1 so DRIVERNAME is not checked; every faulty keyword is listed, under one
       syntax-error line printed before the first. */
    for (uint8_t k = 1; k < KEYWORD_COUNT; ++k) {
        uint32_t bit = 1ul << k;
        uint8_t e = 0;
        if (st.found & bit)
            e = (ACCEPTED & bit) ? apply_keyword(a, k) : 5;
        else if ((ACCEPTED & bit) && !(OPTIONAL & bit))
            e = 4;
        if (!e) continue;
        if (!errors++) dos_write(syntax_error);
        dos_write("***  Keyword `");
        dos_write(keywords[k].name);
        dos_write(suffixes[e < 15 ? e : 0]);
    }
    return errors ? 7 : 0;
}
