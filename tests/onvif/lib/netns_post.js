// SPDX-License-Identifier: MIT
// One POST of soap.js, made from the network namespace this runs in: reads
// {port, path, body, o} as JSON on stdin, writes the response as JSON.
'use strict';
const { post } = require('./soap');

let input = '';
process.stdin.on('data', (d) => {
  input += d;
});
process.stdin.on('end', async () => {
  const { port, path, body, o } = JSON.parse(input);
  process.stdout.write(JSON.stringify(await post(port, path, body, o)));
});
