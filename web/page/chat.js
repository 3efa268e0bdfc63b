// The chat page: it speaks the chat's protocol itself, over a WebSocket to the server that served
// it, one frame in each binary message in both directions. A frame is a 16-bit big-endian block
// size, then the block: a command code and the command's strings, each a 32-bit big-endian byte
// count (0xFFFFFFFF for a null string) and the string's UTF-16 code units, big-endian.
// Whatever comes from the network goes into the page as text, never as markup.
'use strict';

(() => {
    const cmd = {
        login: 1,
        userList: 2,
        userJoined: 3,
        userLeft: 4,
        publicMessage: 5,
        privateMessage: 6,
        publicServerMessage: 7,
        privateServerMessage: 8,
        loginAccepted: 9,
        errorNameInvalid: 201,
        errorNameUsed: 202,
    };
    const maxBlockSize = 65535;
    // The server relays a message beside its sender's name, which is at most this long.
    const maxNameLength = 20;
    // Lines the conversation keeps; older ones go.
    const maxLogLines = 10000;
    const chatPath = '/chat';

    // Frames -------------------------------------------------------------------------------------

    function stringSize(s) {
        return 4 + (s === null ? 0 : 2 * s.length);
    }

    // The size of the block (code and strings) of a frame of these strings.
    function blockSize(strings) {
        return strings.reduce((size, s) => size + stringSize(s), 1);
    }

    // The frame's bytes, or null when its block would be too large for a frame.
    function buildFrame(code, strings) {
        const size = blockSize(strings);
        if (size > maxBlockSize)
            return null;
        const bytes = new Uint8Array(2 + size);
        const view = new DataView(bytes.buffer);
        view.setUint16(0, size);
        bytes[2] = code;
        let at = 3;
        for (const s of strings) {
            if (s === null) {
                view.setUint32(at, 0xffffffff);
                at += 4;
                continue;
            }
            view.setUint32(at, 2 * s.length);
            at += 4;
            for (let i = 0; i < s.length; ++i, at += 2)
                view.setUint16(at, s.charCodeAt(i));
        }
        return bytes;
    }

    // Reads the strings of a payload in order. A string whose byte count is odd or runs past the
    // payload reads as empty, and so does every string after it.
    class PayloadReader {
        constructor(bytes) {
            this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
            this.at = 0;
            this.bad = false;
        }

        // A string, or null for a null string.
        readString() {
            if (this.bad || this.view.byteLength - this.at < 4)
                return this.fail();
            const count = this.view.getUint32(this.at);
            this.at += 4;
            if (count === 0xffffffff)
                return null;
            if (count % 2 !== 0 || count > this.view.byteLength - this.at)
                return this.fail();
            const units = [];
            for (let end = this.at + count; this.at < end; this.at += 2)
                units.push(this.view.getUint16(this.at));
            let text = '';
            for (let i = 0; i < units.length; i += 8192)
                text += String.fromCharCode(...units.slice(i, i + 8192));
            return text;
        }

        fail() {
            this.bad = true;
            return '';
        }
    }

    // The page ----------------------------------------------------------------------------------

    const $ = (id) => document.getElementById(id);
    const joinForm = $('join');
    const nameField = $('name');
    const joinButton = $('joinButton');
    const joinError = $('joinError');
    const lost = $('lost');
    const lostText = $('lostText');
    const rejoin = $('rejoin');
    const chat = $('chat');
    const log = $('log');
    const toAll = $('toAll');
    const userList = $('users');
    const editor = $('editor');
    const message = $('message');
    const sendButton = $('send');
    const leaveButton = $('leave');
    const note = $('note');

    const host = location.host;
    let socket = null;
    let name = '';
    let opened = false;    // the socket has opened
    let refused = false;   // the server refused the name: nothing more of it is acted on
    let leaving = false;   // the user closed the connection
    const users = [];      // the names online, sorted, each with its list item

    $('where').textContent = host;

    function pad(n) {
        return String(n).padStart(2, '0');
    }

    function addToLog(text, kind) {
        const follow = log.scrollHeight - log.scrollTop - log.clientHeight < 4;
        const line = document.createElement('li');
        line.className = kind;
        const now = new Date();
        const stamp = document.createElement('time');
        stamp.textContent = [now.getHours(), now.getMinutes(), now.getSeconds()].map(pad).join(':');
        line.append(stamp, document.createTextNode(' ' + text));
        log.append(line);
        while (log.childElementCount > maxLogLines)
            log.firstElementChild.remove();
        if (follow)
            log.scrollTop = log.scrollHeight;
    }

    function text(s) {
        return s === null ? '' : s;
    }

    function addUser(user) {
        const item = document.createElement('li');
        const label = document.createElement('label');
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.value = user;
        label.append(box, document.createTextNode(' ' + user));
        item.append(label);
        let at = users.findIndex((u) => u.name > user);
        if (at < 0)
            at = users.length;
        userList.insertBefore(item, at < users.length ? users[at].item : null);
        users.splice(at, 0, {name: user, item, box});
    }

    function removeUser(user) {
        const at = users.findIndex((u) => u.name === user);
        if (at < 0)
            return false;
        users[at].item.remove();
        users.splice(at, 1);
        return true;
    }

    function clearUsers() {
        users.length = 0;
        userList.replaceChildren();
    }

    // The selected users, joined by ",", or null when none is selected.
    function recipients() {
        const chosen = users.filter((u) => u.box.checked).map((u) => u.name);
        return chosen.length ? chosen.join(',') : null;
    }

    function setSending(enabled) {
        sendButton.disabled = !enabled;
    }

    function showJoin(error) {
        joinForm.hidden = false;
        joinButton.disabled = false;
        joinError.textContent = error;
        nameField.focus();
    }

    function join() {
        name = nameField.value;
        if (blockSize([name]) > maxBlockSize) {
            showJoin('This name is invalid.'); // too long for a frame, so never valid
            return;
        }
        joinError.textContent = '';
        lost.hidden = true;
        joinButton.disabled = true;
        opened = refused = leaving = false;
        const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
        socket = new WebSocket(scheme + host + chatPath);
        socket.binaryType = 'arraybuffer';
        socket.onopen = onOpen;
        socket.onmessage = onMessage;
        socket.onclose = onClose;
    }

    function onOpen() {
        opened = true;
        joinForm.hidden = true;
        chat.hidden = false;
        setSending(false);
        addToLog('Connected to ' + host, 'status');
        socket.send(buildFrame(cmd.login, [name]));
        message.focus();
    }

    function onMessage(event) {
        if (refused || event.target !== socket)
            return;
        if (!(event.data instanceof ArrayBuffer)) {
            socket.close(1003, 'text messages are not taken');
            return;
        }
        const bytes = new Uint8Array(event.data);
        if (bytes.length < 2 || 2 + new DataView(event.data).getUint16(0) !== bytes.length) {
            socket.close(1007, 'a message must hold one whole frame');
            return;
        }
        if (bytes.length > 2)
            dispatch(bytes[2], bytes.subarray(3));
    }

    function dispatch(code, payload) {
        const input = new PayloadReader(payload);
        switch (code) {
        case cmd.userList: {
            addToLog('Received user list ' + name, 'status');
            setSending(true);
            const list = input.readString();
            if (list)
                list.split(',').forEach(addUser);
            break;
        }
        case cmd.userJoined: {
            const user = text(input.readString());
            addUser(user);
            addToLog(user + ' joined', 'status');
            break;
        }
        case cmd.userLeft: {
            const user = text(input.readString());
            if (removeUser(user))
                addToLog(user + ' left', 'status');
            break;
        }
        case cmd.publicMessage: {
            const from = text(input.readString());
            addToLog('[' + from + ']: ' + text(input.readString()), 'public');
            break;
        }
        case cmd.privateMessage: {
            const counterpart = text(input.readString());
            addToLog('[' + counterpart + '](private): ' + text(input.readString()), 'private');
            break;
        }
        case cmd.publicServerMessage:
            addToLog('[PublicServerMessage]: ' + text(input.readString()), 'server');
            break;
        case cmd.privateServerMessage:
            addToLog('[PrivateServerMessage]: ' + text(input.readString()), 'server');
            break;
        case cmd.loginAccepted:
            setSending(true);
            addToLog('Enter as ' + name, 'status');
            break;
        case cmd.errorNameInvalid:
            refuse('This name is invalid.');
            break;
        case cmd.errorNameUsed:
            refuse('This name is already used.');
            break;
        default:
            break; // unknown codes are passed over
        }
    }

    function refuse(reason) {
        refused = true;
        setSending(false);
        socket.close(1000);
        showJoin(reason);
    }

    function onClose(event) {
        if (event.target !== socket)
            return;
        socket = null;
        setSending(false);
        clearUsers();
        if (!opened) {
            showJoin('The server cannot be reached.');
            return;
        }
        addToLog('Disconnected from ' + host, 'status');
        if (refused || leaving) {
            showJoin(joinError.textContent);
            return;
        }
        lostText.textContent = 'The connection to the server is lost.' +
            (event.reason ? ' (' + event.reason + ')' : '');
        lost.hidden = false;
        showJoin('');
        rejoin.focus();
    }

    function send() {
        if (!socket || sendButton.disabled)
            return;
        const body = message.value;
        const longestSender = '_'.repeat(maxNameLength);
        let frame = null;
        if (blockSize([longestSender, body]) <= maxBlockSize)
            frame = toAll.checked ? buildFrame(cmd.publicMessage, [body])
                                  : buildFrame(cmd.privateMessage, [recipients(), body]);
        if (!frame) {
            note.textContent = 'The message is too long to send.';
            return;
        }
        note.textContent = '';
        socket.send(frame);
        message.value = '';
        message.focus();
    }

    joinForm.addEventListener('submit', (event) => {
        event.preventDefault();
        join();
    });
    rejoin.addEventListener('click', join);
    editor.addEventListener('submit', (event) => {
        event.preventDefault();
        send();
    });
    message.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
            event.preventDefault();
            send();
        }
    });
    message.addEventListener('input', () => {
        note.textContent = '';
    });
    toAll.addEventListener('change', () => {
        sendButton.textContent = toAll.checked ? 'Send to all' : 'Send to selected';
    });
    leaveButton.addEventListener('click', () => {
        if (!socket)
            return;
        leaving = true;
        socket.close(1000);
    });
})();
