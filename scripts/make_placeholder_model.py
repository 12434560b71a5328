#!/usr/bin/env python3
"""Writes the placeholder orientation model as base64 text.

The model has the exact layout of the trained one (GV features on an 11 x 13
grid, fully connected 143-100-50-3 with tanh activations, alphabet "012"), so
the loader, the size checks and the recogniser run on real bytes until the
trained weights replace it. The weights are seeded random numbers, so the
output is the same on every run.

Usage: make_placeholder_model.py OUTPUT
"""
import base64
import random
import struct
import sys


def varint(value):
    if value < 0:
        value += 1 << 64
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def key(number, wire):
    return varint((number << 3) | wire)


def field_varint(number, value):
    return key(number, 0) + varint(value)


def field_float(number, value):
    return key(number, 5) + struct.pack("<f", value)


def field_bytes(number, data):
    return key(number, 2) + varint(len(data)) + data


def field_packed_floats(number, values):
    return field_bytes(number, b"".join(struct.pack("<f", v) for v in values))


def size(width, height):
    return field_varint(1, width) + field_varint(2, height)


def fully_connected(name, inputs, outputs, rng):
    scale = 1.0 / inputs ** 0.5
    weights = [rng.uniform(-scale, scale) for _ in range(inputs * outputs)]
    biases = [rng.uniform(-0.1, 0.1) for _ in range(outputs)]
    return (field_bytes(1, name.encode()) + field_varint(2, 0) +
            field_bytes(12, size(inputs, outputs)) +
            field_packed_floats(13, weights) + field_packed_floats(14, biases))


def neuron(name, activation):
    return field_bytes(1, name.encode()) + field_varint(2, 1) + field_varint(11, activation)


def main():
    rng = random.Random(20240229)
    extractor = (field_varint(1, 1) + field_varint(2, 11) + field_varint(3, 13) +
                 field_float(4, 1.0) + field_float(5, 1.0))
    layers = [
        fully_connected("fc0", 143, 100, rng), neuron("fc0_neuron", 0),
        fully_connected("fc1", 100, 50, rng), neuron("fc1_neuron", 0),
        fully_connected("fc2", 50, 3, rng), neuron("fc2_neuron", 1),
    ]
    model = field_bytes(1, extractor) + field_bytes(3, b"012")
    model += b"".join(field_bytes(4, layer) for layer in layers)
    if len(model) != 78559:
        sys.exit("unexpected model size %d" % len(model))
    with open(sys.argv[1], "wb") as out:
        out.write(base64.b64encode(model))


if __name__ == "__main__":
    main()
