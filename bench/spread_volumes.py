#!/usr/bin/env python3
"""Rewrites a packed set into several volumes: record i of FROM, in kind and
number order, goes to VOL.(i % COUNT) of INTO, its header and its directory
entry naming that volume; the bytes of every resource stay as they were.
    spread_volumes.py FROM INTO COUNT"""
import os
import sys

DIRECTORIES = ("SNDDIR", "PICDIR", "VIEWDIR", "LOGDIR")


def main():
    source, target, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(os.path.join(source, "VOL.0"), "rb") as f:
        volume = f.read()
    volumes = [bytearray() for _ in range(count)]
    at = 0
    for name in DIRECTORIES:
        with open(os.path.join(source, name), "rb") as f:
            entries = bytearray(f.read())
        for slot in range(len(entries) // 3):
            entry = entries[slot * 3:slot * 3 + 3]
            if entry == b"\xff\xff\xff":
                continue
            position = ((entry[0] & 0x0F) << 16) | (entry[1] << 8) | entry[2]
            length = volume[position + 3] | (volume[position + 4] << 8)
            number = at % count
            at += 1
            into = volumes[number]
            moved = len(into)
            into += bytes([0x12, 0x34, number]) + volume[position + 3:position + 5 + length]
            entries[slot * 3:slot * 3 + 3] = bytes([(number << 4) | (moved >> 16), (moved >> 8) & 0xFF, moved & 0xFF])
        with open(os.path.join(target, name), "wb") as f:
            f.write(entries)
    for number, data in enumerate(volumes):
        with open(os.path.join(target, f"VOL.{number}"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
