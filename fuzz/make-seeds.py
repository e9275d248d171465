#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets that have no hand-made inputs:
    python3 fuzz/make-seeds.py
Each target's corpus is fuzz/<area>/corpus/<target>/; files written here are named
"seed-*" and rewritten on every run, other files there (inputs kept from fuzzing runs,
regression inputs) are left alone. Every address in them is a loopback address."""

import base64
import gzip
import io
import os
import struct
import zipfile
import zlib

ROOT = os.path.dirname(os.path.abspath(__file__))


def corpus(area, target, seeds):
    folder = os.path.join(ROOT, area, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        if name.startswith("seed-"):
            os.remove(os.path.join(folder, name))
    for name, data in seeds.items():
        with open(os.path.join(folder, "seed-" + name), "wb") as f:
            f.write(data)


# --- Station lists ---------------------------------------------------------------------

FIELDS = ["ip", "hostname", "genre", "numplayers", "maxplayers", "bitrate", "avgtime",
          "uptime", "chatip", "url", "songtitle", "ping", "type", "bnum"]
STATIONS = [
    ["127.0.0.1:8000", "Harbor Rock", "rock", "12", "100", "128", "3600", "1700000000",
     "127.0.0.1", "http://127.0.0.1/", "Kestrel - Golden Hour", "20", "1", "7"],
    ["127.0.0.2", "Night Jazz", "jazz blues", "0", "32", "96", "-5", "-1", "", "", "", "-3",
     "258", ""],
    ["http://127.0.0.3:9000/live", "Techno Pulse", "techno", "x", "", "160", "60", "0",
     "127.0.0.3:9000", "", "Orbit Nine", "", "3", "12"],
    ["127.0.0.4:abc", "N\xe9wsroom \xc3\xa9", "news", "99999999999", "1", "64", "1", "1",
     "", "", "", "9999", "", ""],
]


def table(sep=b"\\", fields=FIELDS, rows=STATIONS, tail=b""):
    tokens = [b"", b"fieldcount", str(len(fields)).encode()]
    tokens += [f.encode() for f in fields]
    for r in rows:
        tokens += [v.encode("latin-1") for v in r]
    return sep.join(tokens) + tail


def gzip_member(data, extra=None, name=None, comment=None, hcrc=False):
    flags = (4 if extra is not None else 0) | (8 if name is not None else 0) | \
        (16 if comment is not None else 0) | (2 if hcrc else 0)
    head = bytes([0x1F, 0x8B, 8, flags]) + struct.pack("<I", 0) + bytes([0, 3])
    if extra is not None:
        head += struct.pack("<H", len(extra)) + extra
    if name is not None:
        head += name + b"\0"
    if comment is not None:
        head += comment + b"\0"
    if hcrc:
        head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = c.compress(data) + c.flush()
    return head + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def station_lists():
    plain = table()
    seeds = {}
    # The first byte picks the mode: 0 a fresh list, 1 a refresh of listed stations,
    # 2 the parser alone with "|" as the separator.
    for mode in (0, 1):
        m = bytes([mode])
        seeds[f"{mode}-plain"] = m + plain
        seeds[f"{mode}-zlib"] = m + zlib.compress(plain)
        seeds[f"{mode}-gzip"] = m + gzip.compress(plain, mtime=0)
    seeds["0-plain-trailing-separator"] = b"\0" + table(tail=b"\\")
    seeds["0-partial-record"] = b"\0" + table()[:-20]
    seeds["0-gzip-all-header-fields"] = b"\0" + gzip_member(
        plain, extra=b"AB\x02\x00xy", name=b"list.txt", comment=b"station list", hcrc=True)
    seeds["0-gzip-name"] = b"\0" + gzip_member(plain, name=b"list")
    seeds["0-partial-deflate"] = b"\0" + zlib.compress(plain * 4)[:60]
    seeds["0-zlib-small"] = b"\0" + zlib.compress(table(rows=STATIONS[:1]))
    seeds["0-other-order"] = b"\0" + table(
        fields=["genre", "IP", "HostName", "extra"],
        rows=[["rock", "127.0.0.5:8002", "Upper Case", "z"], ["pop", "127.0.0.6", "B", ""]])
    seeds["0-bad-header"] = b"\0\\FieldCount\\1\\ip\\127.0.0.1"
    seeds["0-zero-count"] = b"\0\\fieldcount\\0\\ip\\127.0.0.1"
    seeds["0-negative-count"] = b"\0\\fieldcount\\-2\\ip\\127.0.0.1"
    seeds["1-same-stations"] = b"\1" + table(rows=[["127.0.0.1:8000", "Renamed"] + [""] * 12,
                                                   ["127.0.0.2", "Again"] + [""] * 12])
    seeds["2-pipe"] = b"\2" + table(sep=b"|", fields=["ip", "hostname", "genre"],
                                     rows=[["127.0.0.1:8000", "A", "rock"],
                                           ["127.0.0.2", "B"]])
    return seeds


# --- Skins -------------------------------------------------------------------------------

SKIN_INI = (b"[Colors]\r\nPrimaryColor=$0000FF\r\nsecondarycolor = 65280\r\n"
            b"primaryfontcolor=0xffffff\r\nhighlightcolor=-1\r\naltlinecolor=$FFFFFFFF\r\n"
            b"altlinefontcolor=\"255\"\r\naltline0fontcolor=16777215\r\n"
            b"tertiarycolor=banana\r\n; comment\r\n# comment\r\n"
            b"[Tags]\r\nversion=2\r\nMaskX=3\r\nMaskY=-4\r\n")


def bmp(w, h, rgb):
    row = bytes(rgb[::-1]) * w
    row += b"\0" * ((4 - len(row) % 4) % 4)
    pixels = row * h
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def skin_zip(members):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            # Fixed time stamp: the zip bytes stay the same from one run to the next.
            z.writestr(zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0)), data,
                       compress_type=zipfile.ZIP_DEFLATED)
    return out.getvalue()


def skins():
    mask = bmp(8, 6, (0, 0, 0))
    # The first byte picks the reader (% 3): 0 skin.ini (bit 2: the zip skins' key
    # names), 1 shape.msk, 2 a zip skin.
    return {
        "ini": b"\0" + SKIN_INI,
        "ini-zip-names": b"\4" + SKIN_INI,
        "ini-old": b"\0[colors]\nprimarycolor=255\n[Tags]\nversion=0\n",
        "value-hex": b"\0$7fffffff",
        "mask": b"\1" + mask,
        "mask-white": b"\1" + bmp(3, 3, (255, 255, 255)),
        "zip": b"\2" + skin_zip([("skin.ini", SKIN_INI), ("shape.msk", mask),
                                 ("top.bmp", bmp(4, 2, (10, 200, 30)))]),
        "zip-folder-names": b"\2" + skin_zip([("Neon/SKIN.INI", SKIN_INI),
                                              ("Neon/TOP.BMP", bmp(2, 2, (1, 2, 3)))]),
    }


# --- IRC -----------------------------------------------------------------------------------

IRC_SESSIONS = {
    "welcome": [
        ":irc.test 001 me :Welcome to the test network me!u@127.0.0.1",
        ":irc.test 002 me :Your host is irc.test",
        ":irc.test 005 me PREFIX=(ov)@+ CHANTYPES=# :are supported",
        ":irc.test 375 me :- irc.test Message of the day -",
        ":irc.test 372 me :- hello",
        ":irc.test 376 me :End of MOTD",
        "PING :irc.test",
    ],
    "channel": [
        ":x!y@z JOIN #a",
        ":irc.test 332 me #a :the topic",
        ":irc.test 333 me #a x 1700000000",
        ":x!y@z PRIVMSG #a :hello there",
        ":x!y@z NOTICE #a :a notice",
        ":x!y@z PRIVMSG #a :\x01ACTION waves\x01",
        ":x!y@z MODE #a +o-v+b+k+l w x *!*@127.0.0.9 key 10",
        ":x!y@z MODE #a +imnpst",
        ":x!y@z TOPIC #a :new topic",
        ":x!y@z NICK :xx",
        ":xx!y@z PART #a :bye",
        ":w!y@z QUIT :gone",
    ],
    "private": [
        ":x!y@z PRIVMSG me :hi",
        ":x!y@z PRIVMSG me :\x01VERSION\x01",
        ":x!y@z PRIVMSG me :\x01PING 12345\x01",
        ":x!y@z PRIVMSG me :\x01FINGER\x01",
        ":x!y@z PRIVMSG me :\x01TIME\x01",
        ":x!y@z PRIVMSG me :\x01DCC SEND file.txt 2130706433 5000 10\x01",
        ":x!y@z NOTICE me :\x01VERSION Other 1.0\x01",
        ":x!y@z INVITE me :#c",
        ":irc.test 301 me x :away now",
        ":irc.test 306 me :You have been marked as being away",
        ":irc.test 305 me :You are no longer marked as being away",
    ],
    "kicks": [
        ":x!y@z KICK #a w :out",
        ":x!y@z KICK #a me :you too",
        ":me!u@h JOIN #a",
        ":x!y@z KICK #b again :reconnect",
        ":again!y@z JOIN #b",
        ":x!y@z KICK #b again :reconnect",
        ":x!y@z KILL me :killed",
    ],
    "nick-in-use": [
        ":irc.test 433 * me :Nickname is already in use",
        ":irc.test 433 * me_ :Nickname is already in use",
        ":irc.test 433 * me_1 :Nickname is already in use",
        ":irc.test 001 me_11 :Welcome",
    ],
    "list": [
        ":irc.test 321 me Channel :Users Name",
        ":irc.test 322 me #a 5 :talk",
        ":irc.test 322 me #rock 12 :",
        ":irc.test 323 me :End of LIST",
        ":irc.test 324 me #a +tnl 20",
        ":irc.test 331 me #b :No topic is set",
        ":irc.test 353 me @ #b :me @x +y",
        ":irc.test 366 me #b :End of NAMES",
    ],
    "handlers": [
        ":x!y@z PRIVMSG #b :part",
        "SUPPRESS a b c",
        ":x!y@z WALLOPS :wall",
        ":x!y@z PRIVMSG #a :quit",
        ":x!y@z PRIVMSG #a :after quit",
    ],
    "odd": [
        ":",
        ":only-prefix",
        "COMMANDONLY",
        ":x!y@z PRIVMSG",
        ":x!y@z PRIVMSG #nowhere :not joined",
        ":x!y@z JOIN",
        ":irc.test 999 me a b c d e f g h i j k l m n o p q r s :many",
        "ERROR :Closing link",
    ],
}


def irc():
    seeds = {}
    for name, lines in IRC_SESSIONS.items():
        text = "\r\n".join(lines).encode("utf-8") + b"\r\n"
        seeds[name] = b"\x1f" + text  # whole lines in 32-byte pieces
    seeds["bytewise"] = b"\0" + "\n".join(IRC_SESSIONS["channel"][:4]).encode()
    seeds["bare-cr"] = b"\x05" + b":x!y@z PRIVMSG #a :one\rPING :two\r\n\r\r\n"
    seeds["latin1"] = b"\x1f:x!y@z PRIVMSG #a :caf\xe9 \xc3\xa9\r\n"
    seeds["no-line-end"] = b"\x1f" + b"PRIVMSG #a :" + b"x" * 600
    return seeds


# --- HTTP responses, SOCKS replies, ICMP packets -------------------------------------------

def http():
    seeds = {
        "ok-length": b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"
                     b"Content-Length: 5\r\n\r\nhello",
        "ok-no-length": b"HTTP/1.1 200 OK\r\nServer: test\r\n\r\nbody until close",
        "redirect": b"HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:8080/other\r\n"
                    b"Content-Length: 0\r\n\r\n",
        "redirect-relative": b"HTTP/1.0 301 Moved\r\nLocation: /x/y.txt\r\n\r\n",
        "not-found": b"HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n<html></html>",
        "auth": b"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n",
        "lf-only": b"HTTP/1.0 200 OK\nContent-Length: 2\n\nok",
        "disposition": b"HTTP/1.0 200 OK\r\nContent-Disposition: attachment; "
                       b"filename=\"list.gz\"\r\nContent-Length: 3\r\n\r\nabc",
        "icy": b"ICY 200 OK\r\nicy-name: Harbor Rock\r\nicy-metaint: 8192\r\n\r\n\xff\xfb",
        "no-status": b"garbage\r\n\r\n",
        "short-body": b"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort",
    }
    # The first byte cuts the rest into reads of 1 + byte % 97 bytes.
    out = {name: b"\x60" + data for name, data in seeds.items()}
    out["ok-bytewise"] = b"\0" + seeds["ok-length"]
    out["url"] = b"http://user:pass@127.0.0.1:8000/path/file.txt?q=1#frag"
    out["url-socks"] = b"ftp://127.0.0.1/x"
    return out


def socks():
    # Byte 0: level (& 3: 4, 4A, 5, 5) and user-name authentication (& 4); byte 1: read size.
    ipv4 = bytes([127, 0, 0, 1])
    return {
        "4-granted": b"\0\x0c" + b"\0\x5a\x1f\x40" + ipv4,
        "4-refused": b"\0\x0c" + b"\0\x5b\0\0\0\0\0\0",
        "4a-granted": b"\1\x0c" + b"\0\x5a\0\0\0\0\0\0",
        "5-ipv4": b"\2\x0c" + b"\5\0" + b"\5\0\0\1" + ipv4 + b"\x1f\x40",
        "5-domain": b"\2\x00" + b"\5\0" + b"\5\0\0\3\x09localhost\x1f\x40",
        "5-ipv6": b"\2\x0c" + b"\5\0" + b"\5\0\0\4" + b"\0" * 15 + b"\1\x1f\x40",
        "5-auth": b"\6\x0c" + b"\5\2" + b"\1\0" + b"\5\0\0\1" + ipv4 + b"\0\x50",
        "5-auth-refused": b"\6\x0c" + b"\5\2" + b"\1\1",
        "5-no-method": b"\2\x0c" + b"\5\xff",
        "5-failure": b"\2\x0c" + b"\5\0" + b"\5\5\0\1" + ipv4 + b"\0\0",
    }


def ftp():
    # The first byte cuts the rest into reads of 1 + byte % 97 bytes.
    replies = {
        "login": b"220 Test FTP server ready\r\n331 Password please\r\n230 Logged in\r\n",
        "multi-line": b"230-Welcome\r\n230-second line\r\n more text\r\n230 Done\r\n",
        "download": b"200 Type set to I\r\n213 123456\r\n200 PORT ok\r\n"
                    b"350 Restarting at 1000\r\n150 Opening data connection\r\n"
                    b"226 Transfer complete\r\n221 Bye\r\n",
        "passive": b"227 Entering Passive Mode (127,0,0,1,200,10)\r\n",
        "errors": b"550 No such file\r\n421 Timeout\r\n500 ?\r\n",
        "lf-only": b"220 ready\n230-a\n230 b\n",
        "odd-codes": b"099 low\r\n600 high\r\n12 short\r\nabc words\r\n",
        "long-line": b"220 " + b"x" * 2000 + b"\r\n",
    }
    out = {name: b"\x60" + data for name, data in replies.items()}
    out["login-bytewise"] = b"\0" + replies["login"]
    return out


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    s = (s >> 16) + (s & 0xFFFF)
    s += s >> 16
    return (~s) & 0xFFFF


def icmp(kind, ident, seq, payload):
    head = struct.pack("!BBHHH", kind, 0, 0, ident, seq)
    c = checksum(head + payload)
    return struct.pack("!BBHHH", kind, 0, c, ident, seq) + payload


def ip_header(payload_len, ihl=5):
    h = struct.pack("!BBHHHBBH4s4s", 0x40 | ihl, 0, 20 + payload_len, 1, 0, 64, 1, 0,
                    bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1]))
    return h + b"\1" * (4 * ihl - 20)


def icmp_packets():
    echo = icmp(0, 0x1234, 7, b"dialwise ping payload")
    return {
        "echo-reply": echo,
        "raw-echo-reply": ip_header(len(echo)) + echo,
        "raw-options": ip_header(len(echo), ihl=6) + echo,
        "echo-request": icmp(8, 1, 1, b""),
        "unreachable": icmp(3, 0, 0, ip_header(8) + b"\x08\0\0\0\0\1\0\1"),
        "bad-checksum": echo[:2] + b"\0\0" + echo[4:],
    }


# --- Game-server replies and master lists --------------------------------------------------

def games():
    status = (b"\\hostname\\Gamma\\hostport\\7778\\numplayers\\2\\maxplayers\\8\\mapname\\DM"
              b"\\gametype\\ctf\\gamemode\\openplaying\\location\\1\\gamever\\1.0"
              b"\\player_0\\Ann\\frags_0\\5\\ping_0\\40\\team_0\\1"
              b"\\player_1\\Bob\\frags_1\\2\\ping_1\\80\\fraglimit\\30\\timelimit\\20")
    # Byte 0 (% 3): 0 master list text, 1 status reply, 2 character-listing status reply;
    # 0xff separates the datagrams of a reply.
    return {
        "master-list": b"\0\\basic\\\\secure\\ABCDEF\\ip\\127.0.0.9:5\\ip\\127.0.0.10:7777"
                       b"\\ip\\1...:6\\ip\\127.0.0.300:7\\final\\",
        "master-greeting": b"\0\\basic\\\\secure\\wxyzab",
        "status": b"\1" + status + b"\\final\\\\queryid\\1.1",
        "status-split": b"\1" + status[:60] + b"\xff" + status[60:] + b"\\final\\",
        "status-many-players": b"\1\\numplayers\\9999\\player_0\\x\\final\\",
        "characters": b"\2\\hostname\\Elm\\numcharacters\\1\\player_0\\Elm\\class_0\\Mage"
                      b"\\race_0\\Elf\\level_0\\3\\final\\",
    }


# --- The program's own stream kind and wave-format blocks ----------------------------------

def wave_format(tag, channels, rate, bits, align, extra=b"", bytes_per_sec=None):
    if bytes_per_sec is None:
        bytes_per_sec = rate * align
    return struct.pack("<HHIIHHH", tag, channels, rate, bytes_per_sec, align, bits,
                       len(extra)) + extra


def pcm16(frames, channels):
    return b"".join(struct.pack("<h", (i * 997) % 65536 - 32768) for i in range(frames * channels))


# Formats the stream may announce: PCM of both widths, float, A-law, mu-law, IMA and
# Microsoft ADPCM, MPEG layer 3 (frames of silence).
MP3_FRAME = b"\xff\xfb\x90\x64" + bytes(413)
FORMATS = {
    "pcm16-stereo": (wave_format(1, 2, 44100, 16, 4), pcm16(256, 2)),
    "pcm8-mono": (wave_format(1, 1, 8000, 8, 1), bytes(range(256))),
    "float32": (wave_format(3, 1, 22050, 32, 4), struct.pack("<64f", *[i / 64 for i in range(64)])),
    "alaw": (wave_format(6, 1, 8000, 8, 1), bytes(range(256))),
    "mulaw": (wave_format(7, 2, 8000, 8, 2), bytes(range(256))),
    "ima-adpcm": (wave_format(0x11, 1, 22050, 4, 256, struct.pack("<H", 505), 11100),
                  bytes([0, 0, 40, 0]) + bytes(range(252)) * 2),
    "ms-adpcm": (wave_format(2, 1, 22050, 4, 256, struct.pack("<HH", 500, 7) + struct.pack(
        "<14h", 256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232), 11155),
        bytes([2]) + struct.pack("<hhh", 16, 0, 0) + bytes(range(249))),
    "mp3": (wave_format(0x55, 2, 44100, 0, 1, struct.pack("<HIHHH", 1, 2, 418, 1, 0), 16000),
            MP3_FRAME * 3),
}


def waveformats():
    # Byte 0 is the length of the format block that follows; the rest is audio.
    seeds = {}
    for name, (block, audio) in FORMATS.items():
        seeds[name] = bytes([len(block)]) + block + audio
    seeds["pcm-bare-block"] = bytes([16]) + wave_format(1, 1, 8000, 16, 2)[:16] + pcm16(64, 1)
    seeds["cbsize-too-long"] = bytes([18]) + wave_format(1, 1, 8000, 16, 2)[:16] + b"\xff\x00"
    return seeds


def packet(payload):
    return struct.pack("<Ii", 0xEAF09BCC, len(payload)) + payload


def metadata(length, title):
    items = struct.pack("<IIBi", 0xEAF09BCD, 0, 1, length) + b"\2" + title + b"\0\0"
    return packet(items)


def ownstream():
    # Byte 0 picks the read size and the buffer; then the server's whole response.
    def head(block, status=b"ICY 200 OK", genre=b"Rock"):
        genre_value = b"\t" + base64.b64encode(block) + b"\t" + genre
        return (status + b"\r\nicy-name:Harbor Rock\r\nicy-genre:" + genre_value +
                b"\r\nicy-pub:1\r\n\r\n")

    block, audio = FORMATS["pcm16-stereo"]
    body = metadata(215, "Kestrel \u2013 Golden Hour".encode()) + b"".join(
        packet(audio[i:i + 256]) for i in range(0, len(audio), 256))
    seeds = {
        "pcm": b"\x07" + head(block) + body,
        "pcm-one-read": b"\xfa" + head(block) + body,
        "resync": b"\x10" + head(block) + b"noise" * 7 + body + b"\xcc\x9b" + body,
        "bad-length": b"\x20" + head(block) + struct.pack("<Ii", 0xEAF09BCC, -5) + body,
        "latin1-title": b"\x03" + head(block) + metadata(0, b"Caf\xe9") + body,
        "unauthorised": b"\x05ICY 401 Service Unavailable\r\n\r\n",
        "not-ours": b"\x05ICY 200 OK\r\nicy-genre:Rock\r\n\r\n" + body,
        "http-status": b"\x40" + head(block, status=b"HTTP/1.0 200 OK") + body,
    }
    for name in ("mulaw", "ima-adpcm", "mp3"):
        fblock, faudio = FORMATS[name]
        seeds[name] = b"\x33" + head(fblock) + packet(faudio)
    return seeds


def main():
    corpus("lists", "fuzz_stationlist", station_lists())
    corpus("ui", "fuzz_skin", skins())
    irc_seeds = irc()
    corpus("chat", "fuzz_ircclient", irc_seeds)
    corpus("chat", "fuzz_ircclient_socket", irc_seeds)
    corpus("net", "fuzz_http_response", http())
    corpus("net", "fuzz_socks_reply", socks())
    corpus("net", "fuzz_icmp_packet", icmp_packets())
    corpus("net", "fuzz_ftp_reply", ftp())
    corpus("games", "fuzz_gamereplies", games())
    corpus("player", "fuzz_waveformat", waveformats())
    corpus("player", "fuzz_ownstream", ownstream())


if __name__ == "__main__":
    main()
