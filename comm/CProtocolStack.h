// A protocol stack: owns its layers by value, links them in its constructor
// and is driven through Poll (serial stacks) or by its transport's thread
// (TCP and UDP stacks, whose Poll does nothing and returns 1).
#ifndef COMM_CPROTOCOLSTACK_H
#define COMM_CPROTOCOLSTACK_H

class CProtocolStack {
 public:
  CProtocolStack() {}
  CProtocolStack(const CProtocolStack&) = delete;
  CProtocolStack& operator=(const CProtocolStack&) = delete;
  virtual int Poll() = 0;
  virtual ~CProtocolStack() {}
};

#endif
