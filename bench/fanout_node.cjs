// The fan-out as a display builder writes it today: a WebSocket broadcast server with the `ws`
// package that forwards each datagram of the UDP port to every client, as text.
//   NODE_PATH=/usr/share/nodejs node fanout_node.cjs HTTP_PORT UDP_PORT
const dgram = require('node:dgram');
const { WebSocketServer, WebSocket } = require('ws');

const [httpPort, udpPort] = process.argv.slice(2).map(Number);
const server = new WebSocketServer({ host: '127.0.0.1', port: httpPort });
const feed = dgram.createSocket('udp4');
feed.on('message', (datagram) => {
    const text = datagram.toString('utf8');
    for (const client of server.clients) {
        if (client.readyState === WebSocket.OPEN) client.send(text);
    }
});
feed.bind(udpPort, '127.0.0.1');
