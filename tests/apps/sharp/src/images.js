#!/usr/bin/env node
'use strict';
// sharp as an image tool uses it.  One case per run, its outcome on
// standard output:
//   make DIR                 writes the inputs: a gradient as PNG and JPEG
//   resize IN OUT WIDTH      resizes to the width, format by OUT's extension
//   convert IN OUT           converts to the format of OUT's extension
//   pipeline IN OUT          rotates, greys, blurs, sharpens, flattens to JPEG
//   metadata IN              what sharp reads of the file
//   buffer IN                a resize into memory, its bytes' digest printed
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const sharp = require('sharp');

function described(info) {
  return `${info.format} ${info.width}x${info.height} channels ${info.channels} size ${info.size}`;
}

function gradient(width, height) {
  const pixels = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const at = (y * width + x) * 3;
      pixels[at] = (x * 255) / (width - 1);
      pixels[at + 1] = (y * 255) / (height - 1);
      pixels[at + 2] = ((x + y) % 16) * 16;
    }
  }
  return sharp(pixels, { raw: { width, height, channels: 3 } });
}

const cases = {
  async make(dir) {
    fs.mkdirSync(dir, { recursive: true });
    await gradient(64, 48).png().toFile(path.join(dir, 'gradient.png'));
    await gradient(64, 48).jpeg({ quality: 90 }).toFile(path.join(dir, 'gradient.jpg'));
    return 'made';
  },
  resize: async (input, output, width) => described(await sharp(input).resize(Number(width)).toFile(output)),
  convert: async (input, output) => described(await sharp(input).toFormat(path.extname(output).slice(1)).toFile(output)),
  pipeline: async (input, output) => described(await sharp(input).rotate(90).grayscale().blur(1.5)
    .sharpen().flatten({ background: '#ffffff' }).jpeg({ quality: 70, mozjpeg: true }).toFile(output)),
  async metadata(input) {
    const { format, width, height, channels, space, depth, hasAlpha } = await sharp(input).metadata();
    return JSON.stringify({ format, width, height, channels, space, depth, hasAlpha });
  },
  async buffer(input) {
    const { data, info } = await sharp(input).resize(10, 10, { fit: 'fill' }).raw().toBuffer({ resolveWithObject: true });
    return `${described(info)} sha256 ${crypto.createHash('sha256').update(data).digest('hex')}`;
  },
};

async function main() {
  const [what, ...args] = process.argv.slice(2);
  try {
    if (!cases[what]) throw new Error(`unknown case ${what}`);
    console.log(await cases[what](...args));
  } catch (error) {
    console.error(`failed: ${error.message}`);
    process.exitCode = 1;
  }
}

main();
