// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The bridge a user might write in Node instead of telvarod (MQTT.js and
// serialport in one process), as a peer in the service benchmark
// (bench/service_bench.c roundtrip): every command on CMD_TOPIC becomes a
// frame on the line, and the set's reply a result on RESULT_TOPIC (or the
// command's response topic). Knows the two commands the benchmark sends.
//   node node-bridge.js BROKER_PORT CMD_TOPIC RESULT_TOPIC TTY
// Needs the modules mqtt and serialport, for example
//   npm install --prefix build-bench/node-bridge mqtt serialport
// with NODE_PATH=build-bench/node-bridge/node_modules (bench/run.py sets it).
'use strict';
const mqtt = require('mqtt');
const { SerialPort } = require('serialport');

const [port, cmdTopic, resultTopic, tty] = process.argv.slice(2);
const line = new SerialPort({ path: tty, baudRate: 9600 });
const client = mqtt.connect(`mqtt://127.0.0.1:${port}`, { protocolVersion: 5 });
const waiting = [];
let received = '';

line.on('data', (data) => {
  received += data.toString('latin1');
  for (let end = received.indexOf('\r'); end >= 0; end = received.indexOf('\r')) {
    const reply = received.slice(0, end);
    received = received.slice(end + 1);
    const job = waiting.shift();
    if (!job)
      continue;
    const properties = job.correlationData ? { correlationData: job.correlationData } : undefined;
    client.publish(job.responseTopic || resultTopic, JSON.stringify({ command: job.words, frame: job.frame, reply }),
      { qos: 1, properties });
  }
});

client.on('connect', () => client.subscribe(cmdTopic, { qos: 1 }));
client.on('message', (topic, payload, packet) => {
  const words = payload.toString();
  const frame = words === 'mute off' ? 'MUTE2   ' : 'MUTE1   ';
  const p = packet.properties || {};
  waiting.push({ words, frame, responseTopic: p.responseTopic, correlationData: p.correlationData });
  line.write(frame + '\r');
});
