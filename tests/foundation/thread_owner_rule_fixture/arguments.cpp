// Starts that hand their function a pointer as an argument.

int CVThread::CreateThread(ThreadProc proc, void* arg, int, const char* name) {
    // The argument is handed on: the start that passes it names its case.
    thread_ = std::make_unique<RestartableThread>(name, [proc, arg](Run&) { proc(arg); });
    return 1;
}

int Import::Start() {
    if (!m_thread.CreateThread(proc, this, 0, "import")) return 0;  // flagged
    if (!m_thread.CreateThread(proc, nullptr, 0, "none")) return 0;
    return 1;
}

ispthread* ispthread_create(ispthread_proc proc, void* arg);

int begin(recognizer* rec) {
    rec->encoder = ispthread_create(encode_worker, rec);  // flagged
    rec->idle = ispthread_create(idle_worker, NULL);
    return 0;
}
